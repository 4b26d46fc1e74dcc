#include "pack/packer.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "base/error.h"
#include "kestra_format.h"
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

// jobs 0: one per core; never more threads than sources.
unsigned ThreadCount(unsigned jobs, size_t sources) {
    if (jobs == 0) jobs = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<unsigned>(std::min<size_t>(jobs, std::max<size_t>(sources, 1)));
}

// Packs the sources on worker threads, in order of their index. Workers run
// at most `window` sources ahead of the writer, which bounds the packed
// results held in memory; a wide window keeps every worker busy while one
// packs a large file.
class PackPool {
public:
    PackPool(const Package& package, unsigned jobs)
        : package_(package), window_(16 * jobs), results_(package.data.size()) {
        for (unsigned t = 0; t < jobs; ++t) threads_.emplace_back([this] { Work(); });
    }
    // Stops the workers (early, when the writer failed) and waits for them.
    ~PackPool() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
    }
    PackPool(const PackPool&) = delete;
    PackPool& operator=(const PackPool&) = delete;

    // Waits until source i is packed and hands its result over.
    Result Take(size_t i) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return results_[i].done; });
        return std::move(results_[i]);
    }
    // The writer is done with one more source: the window moves on.
    void Advance() {
        {
            std::lock_guard lock(mutex_);
            ++written_;
        }
        changed_.notify_all();
    }

private:
    void Work() {
        const size_t count = results_.size();
        while (true) {
            size_t i;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stop_ || next_ >= count || next_ < written_ + window_; });
                if (stop_ || next_ >= count) return;
                i = next_++;
            }
            Result r = PackOne(package_, package_.data[i]);
            {
                std::lock_guard lock(mutex_);
                results_[i] = std::move(r);
                results_[i].done = true;
            }
            changed_.notify_all();
        }
    }

    const Package& package_;
    const size_t window_;
    std::vector<Result> results_;
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t next_ = 0;     // the next source a worker takes
    size_t written_ = 0;  // sources the writer is done with
    bool stop_ = false;
    std::vector<std::jthread> threads_;  // last, so they are joined before the rest goes
};

// Appends packed contents to the spool, identical ones once: packing is
// deterministic, so equal contents with equal methods give equal packed bytes.
class ContentStore {
public:
    explicit ContentStore(DataSpool& spool) : spool_(spool) {}

    // Where a packed content lies in the spool, appended unless it is there already.
    PackedData Add(const Result& r) {
        PackedData p;
        p.offset = spool_.Size();
        p.packedSize = static_cast<uint32_t>(r.packed.size());
        p.fileSize = r.fileSize;
        p.checksum = r.checksum;
        uint64_t hash = 1469598103934665603ULL;  // FNV-1a
        for (uint8_t b : r.packed) hash = (hash ^ b) * 1099511628211ULL;
        auto [from, to] = stored_.equal_range(hash);
        for (auto it = from; it != to; ++it) {
            const PackedData& earlier = it->second;
            if (earlier.fileSize == p.fileSize && earlier.checksum == p.checksum && SameBytes(earlier, r.packed)) {
                p.offset = earlier.offset;
                return p;
            }
        }
        stored_.emplace(hash, p);
        spool_.Append(r.packed);
        return p;
    }

private:
    bool SameBytes(const PackedData& earlier, const std::vector<uint8_t>& bytes) {
        if (earlier.packedSize != bytes.size()) return false;
        size_t at = 0;
        bool same = true;
        spool_.Read(earlier.offset, earlier.packedSize, [&](std::span<const uint8_t> piece) {
            same = same && std::equal(piece.begin(), piece.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
            at += piece.size();
        });
        return same;
    }

    DataSpool& spool_;
    std::unordered_multimap<uint64_t, PackedData> stored_;  // by hash of the packed bytes
};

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
    const size_t count = package.data.size();
    PackPool pool(package, ThreadCount(jobs, count));
    ContentStore store(spool);
    std::vector<PackedData> packed(count);
    uint64_t input = 0;
    for (size_t i = 0; i < count; ++i) {
        Result r = pool.Take(i);
        if (r.error) std::rethrow_exception(r.error);
        packed[i] = store.Add(r);
        input += r.fileSize;
        pool.Advance();
        progress.Report("packed " + std::to_string(i + 1) + " of " + std::to_string(count) + " files, " +
                        Megabytes(input) + " into " + Megabytes(spool.Size()));
    }
    if (spool.Size() > 0xFFFFFFFFULL)
        throw BuildError(package.file.string(), 0, "",
                         "the packed files take " + Megabytes(spool.Size()) + "; item offsets reach 4 GiB at most");
    return packed;
}

}  // namespace kb
