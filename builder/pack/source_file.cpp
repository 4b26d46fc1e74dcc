/*
 * Measures source files and reads them in bounded pieces, holding each reading to the size
 * measured earlier. That size travels in a SourceRef to ReadSourcePieces, which hands the pieces
 * to a sink while it carries the checksum along. ReadSourceWhole is the same reading with a sink
 * that gathers the bytes. A system error or a size that no longer matches leaves through
 * SourceRef::Fail as a BuildError.
 */
#include "pack/source_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/file_problem.h"
#include "kestra_format.h"

namespace kb {

namespace {

constexpr size_t READ_PIECE = 1 << 20;

// Closes the descriptor on every way out.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// Reads up to into.size() bytes; fewer only at the end of the file.
size_t ReadUpTo(const SourceRef& source, int fd, std::span<uint8_t> into) {
    // read may return less than asked before the end, so a short count is only final after a 0.
    // ReadSourcePieces relies on this to recognise a file that shrank.
    size_t got = 0;
    while (got < into.size()) {
        ssize_t n = ::read(fd, into.data() + got, into.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) source.Fail(std::string("cannot read it (") + std::strerror(errno) + ")");
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}

// With more set, now is ignored: the probe finds one byte too many, not the new length.
std::string ChangedSize(uint64_t before, uint64_t now, bool more) {
    return std::string("the file changed while it was packed: it had ") + std::to_string(before) + " bytes, now " +
           (more ? "more" : std::to_string(now));
}

}  // namespace

void SourceRef::Fail(const std::string& reason) const {
    throw BuildError(description.string(), where.line, where.field, path.string() + ": " + reason);
}

uint64_t MeasureSource(const std::filesystem::path& path, const std::filesystem::path& description,
                       const Where& where) {
    // The size is not known yet; 0 will do because Fail does not use it.
    SourceRef source{path, 0, description, where};
    std::string problem = FileProblem(path);
    if (!problem.empty()) source.Fail(problem);
    std::error_code ec;
    uint64_t size = std::filesystem::file_size(path, ec);
    if (ec) source.Fail("cannot read it (" + ec.message() + ")");
    return size;
}

uint32_t ReadSourcePieces(const SourceRef& source, const std::function<void(std::span<const uint8_t>)>& sink) {
    Descriptor file{::open(source.path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) source.Fail(std::string("cannot read it (") + std::strerror(errno) + ")");
    // The extra byte gives an empty source room for the probe. A source of 2.5 MiB is read as 1, 1
    // and 0.5 MiB, then probed for one byte more.
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(source.size, READ_PIECE)) + 1);
    uint64_t done = 0;
    uint32_t checksum = 0;
    for (;;) {
        // one byte past the expected end shows a file that grew
        size_t want = static_cast<size_t>(std::min<uint64_t>(source.size - done, buffer.size() - 1));
        size_t got = ReadUpTo(source, file.fd, std::span<uint8_t>(buffer.data(), want == 0 ? 1 : want));
        if (want == 0) {
            if (got != 0) source.Fail(ChangedSize(source.size, 0, true));
            return checksum;
        }
        if (got < want) source.Fail(ChangedSize(source.size, done + got, false));
        std::span<const uint8_t> piece(buffer.data(), got);
        checksum = kf::RollingChecksum(checksum, piece.data(), piece.size());
        // The piece points into the buffer that the next round overwrites, so a sink must copy
        // what it keeps.
        sink(piece);
        done += got;
    }
}

std::vector<uint8_t> ReadSourceWhole(const SourceRef& source, uint32_t* checksum) {
    std::vector<uint8_t> content;
    content.reserve(static_cast<size_t>(source.size));
    *checksum = ReadSourcePieces(
        source, [&](std::span<const uint8_t> piece) { content.insert(content.end(), piece.begin(), piece.end()); });
    return content;
}

}  // namespace kb
