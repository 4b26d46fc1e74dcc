#include "pack/packer.h"

#include <algorithm>
#include <unordered_map>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>

#include "base/error.h"
#include "format/kestra_format.h"
#include "pack/codec.h"
#include "pack/delta.h"

namespace kb {

namespace {

struct Result {
    std::vector<uint8_t> packed;
    uint32_t fileSize = 0;
    uint32_t checksum = 0;
    std::exception_ptr error;
    bool done = false;
};

std::vector<uint8_t> ReadContent(const Package& package, const std::filesystem::path& path, const Where& where) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in && !in.eof())
        throw BuildError(package.file.string(), where.line, where.field, "cannot read " + path.string());
    return content;
}

Result PackOne(const Package& package, const DataSource& source) {
    Result r;
    try {
        std::vector<uint8_t> content =
            source.path.empty() ? source.bytes : ReadContent(package, source.path, source.where);
        if (content.size() > 0xFFFFFFFFULL)
            throw BuildError(package.file.string(), source.where.line, source.where.field,
                             source.path.string() + " is 4 GiB or larger; a stored file is smaller");
        r.fileSize = static_cast<uint32_t>(content.size());
        r.checksum = kf::RollingChecksum(0, content.data(), content.size());
        if (source.patchBase.empty()) {
            r.packed = PackStream(content, source.compression);
        } else {
            // The record keeps the size and checksum of the new content; the delta is what is stored.
            const Where& at = source.patchWhere;
            std::vector<uint8_t> base = ReadContent(package, source.patchBase, at);
            if (base.size() >= (uint64_t{1} << 31))
                throw BuildError(package.file.string(), at.line, at.field,
                                 source.patchBase.string() + " is 2 GiB or larger; a delta's base is smaller");
            r.packed = EncodeDelta(base, content, source.compression);
        }
    } catch (...) {
        r.error = std::current_exception();
    }
    return r;
}

std::string Megabytes(uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", bytes / 1048576.0);
    return text;
}

}  // namespace

DataSpool::DataSpool() : file_(std::tmpfile()) {
    if (!file_) throw BuildError("", 0, "", std::string("cannot create a temporary file: ") + std::strerror(errno));
}

void DataSpool::Append(std::span<const uint8_t> bytes) {
    if (std::fseek(file_.get(), 0, SEEK_END) != 0 ||
        std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size())
        throw BuildError("", 0, "", std::string("cannot write a temporary file: ") + std::strerror(errno));
    size_ += bytes.size();
}

void DataSpool::ReadPiece(uint64_t from, std::span<uint8_t> into) {
    if (std::fseek(file_.get(), static_cast<long>(from), SEEK_SET) != 0 ||
        std::fread(into.data(), 1, into.size(), file_.get()) != into.size())
        throw BuildError("", 0, "", std::string("cannot read a temporary file: ") + std::strerror(errno));
}

std::vector<PackedData> PackAll(const Package& package, DataSpool& spool, unsigned jobs, Progress& progress) {
    const std::vector<DataSource>& sources = package.data;
    size_t count = sources.size();
    if (jobs == 0) jobs = std::max(1u, std::thread::hardware_concurrency());
    jobs = static_cast<unsigned>(std::min<size_t>(jobs, std::max<size_t>(count, 1)));
    // Workers run at most `window` sources ahead of the writer, which bounds
    // the packed results held in memory; a wide window keeps every worker
    // busy while one packs a large file.
    const size_t window = 16 * jobs;

    std::vector<Result> results(count);
    std::mutex mutex;
    std::condition_variable changed;
    size_t next = 0;
    size_t written = 0;
    bool stop = false;

    auto worker = [&] {
        while (true) {
            size_t i;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return stop || next >= count || next < written + window; });
                if (stop || next >= count) return;
                i = next++;
            }
            Result r = PackOne(package, sources[i]);
            {
                std::lock_guard lock(mutex);
                results[i] = std::move(r);
                results[i].done = true;
            }
            changed.notify_all();
        }
    };
    std::vector<std::jthread> threads;
    for (unsigned t = 0; t < jobs; ++t) threads.emplace_back(worker);

    std::vector<PackedData> packed(count);
    uint64_t input = 0;
    // Identical contents are stored once: packing is deterministic, so equal
    // contents with equal methods give equal packed bytes.
    std::unordered_multimap<uint64_t, size_t> stored;
    auto samePacked = [&](const PackedData& earlier, const std::vector<uint8_t>& bytes) {
        if (earlier.packedSize != bytes.size()) return false;
        size_t at = 0;
        bool same = true;
        spool.Read(earlier.offset, earlier.packedSize, [&](std::span<const uint8_t> piece) {
            same = same && std::equal(piece.begin(), piece.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
            at += piece.size();
        });
        return same;
    };
    try {
        for (size_t i = 0; i < count; ++i) {
            Result r;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return results[i].done; });
                r = std::move(results[i]);
            }
            if (r.error) std::rethrow_exception(r.error);
            PackedData& p = packed[i];
            p.offset = spool.Size();
            p.packedSize = static_cast<uint32_t>(r.packed.size());
            p.fileSize = r.fileSize;
            p.checksum = r.checksum;
            uint64_t hash = 1469598103934665603ULL;
            for (uint8_t b : r.packed) hash = (hash ^ b) * 1099511628211ULL;
            bool duplicate = false;
            auto [from, to] = stored.equal_range(hash);
            for (auto it = from; it != to && !duplicate; ++it) {
                const PackedData& earlier = packed[it->second];
                if (earlier.fileSize == p.fileSize && earlier.checksum == p.checksum && samePacked(earlier, r.packed)) {
                    p.offset = earlier.offset;
                    duplicate = true;
                }
            }
            if (!duplicate) {
                stored.emplace(hash, i);
                spool.Append(r.packed);
            }
            input += r.fileSize;
            {
                std::lock_guard lock(mutex);
                ++written;
            }
            changed.notify_all();
            progress.Report("packed " + std::to_string(i + 1) + " of " + std::to_string(count) + " files, " +
                            Megabytes(input) + " into " + Megabytes(spool.Size()));
        }
    } catch (...) {
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        changed.notify_all();
        throw;
    }
    if (spool.Size() > 0xFFFFFFFFULL)
        throw BuildError(package.file.string(), 0, "", "the packed files take " + Megabytes(spool.Size()) +
                                                           "; item offsets reach 4 GiB at most");
    return packed;
}

}  // namespace kb
