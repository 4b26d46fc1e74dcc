#include "pack/packer.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "base/error.h"
#include "kestra_format.h"
#include "pack/codec.h"
#include "pack/delta.h"
#include "pack/source_file.h"
#include "pack/stream_pack.h"

namespace kb {

namespace {

// Packed results waiting for the writer are held in memory up to this many
// bytes (besides the one the writer waits for): a run of large, badly
// packing files does not pile up 16 x jobs of them.
constexpr uint64_t HELD_BYTES = uint64_t{64} << 20;
constexpr uint64_t LIMIT_4GIB = uint64_t{1} << 32;
constexpr uint64_t DELTA_BASE_LIMIT = uint64_t{1} << 31;

struct Result {
    std::vector<uint8_t> packed;            // a source packed in memory
    std::unique_ptr<DataSpool> packedFile;  // or a streamed one, in a temporary file
    uint64_t packedSize = 0;                // method byte included
    uint64_t hash = 0;                      // ContentHash of the packed bytes
    uint32_t fileSize = 0;
    uint32_t checksum = 0;
    std::exception_ptr error;
    bool done = false;

    // Calls sink(piece) for the packed bytes in order.
    template <class Sink>
    void ReadPacked(Sink sink) const {
        if (packedFile) packedFile->Read(0, packedSize, sink);
        else sink(std::span<const uint8_t>(packed));
    }
};

// What the packer knows of a source before reading it.
struct Measured {
    uint64_t size = 0;
    uint64_t baseSize = 0;  // of a delta's base
};

std::string Gibibytes(uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f GiB", bytes / 1073741824.0);
    return text + std::string(" (") + std::to_string(bytes) + " bytes)";
}

// Every source's size, before any is read: one that no item can hold, or a
// total that offsets in the file data cannot reach, fails the build before
// packing starts.
std::vector<Measured> MeasureSources(const Package& package) {
    const std::string description = package.file.string();
    std::vector<Measured> sizes(package.data.size());
    uint64_t total = 0;
    for (size_t i = 0; i < package.data.size(); ++i) {
        const DataSource& d = package.data[i];
        Measured& m = sizes[i];
        m.size = d.path.empty() ? d.bytes.size() : MeasureSource(d.path, package.file, d.where);
        if (m.size >= LIMIT_4GIB)
            throw BuildError(description, d.where.line, d.where.field,
                             d.path.string() + " takes " + Gibibytes(m.size) +
                                 "; a stored file must be smaller than 4 GiB (item sizes are 32-bit)");
        if (!d.patchBase.empty()) {
            m.baseSize = MeasureSource(d.patchBase, package.file, d.patchWhere);
            if (m.baseSize >= DELTA_BASE_LIMIT)
                throw BuildError(description, d.patchWhere.line, d.patchWhere.field,
                                 d.patchBase.string() + " is 2 GiB or larger; a delta's base is smaller");
        }
        total += m.size;
    }
    if (total >= LIMIT_4GIB)
        throw BuildError(description, 0, "",
                         "the stored files take " + Gibibytes(total) +
                             " together; the file data of a setup file must stay below 4 GiB (" +
                             std::to_string(LIMIT_4GIB) + " bytes), as item offsets and sizes are 32-bit");
    return sizes;
}

Result PackInMemory(std::span<const uint8_t> content, uint32_t checksum, Compression compression) {
    Result r;
    r.fileSize = static_cast<uint32_t>(content.size());
    r.checksum = checksum;
    r.packed = PackStream(content, compression);
    return r;
}

Result PackOne(const Package& package, const DataSource& source, const Measured& measured) {
    Result r;
    try {
        SourceRef ref{source.path, measured.size, package.file, source.where};
        if (source.path.empty()) {
            r = PackInMemory(source.bytes, kf::RollingChecksum(0, source.bytes.data(), source.bytes.size()),
                             source.compression);
        } else if (source.patchBase.empty() && measured.size >= STREAM_FROM) {
            StreamedPack s = PackSourceStream(ref, source.compression);
            r.packedSize = s.packed->Size();
            r.packedFile = std::move(s.packed);
            r.hash = s.hash;
            r.fileSize = static_cast<uint32_t>(measured.size);
            r.checksum = s.checksum;
            return r;
        } else {
            uint32_t checksum = 0;
            std::vector<uint8_t> content = ReadSourceWhole(ref, &checksum);
            if (source.patchBase.empty()) {
                r = PackInMemory(content, checksum, source.compression);
            } else {
                // The record keeps the size and checksum of the new content; the delta is what is stored.
                // Both files are held whole: the base is below 2 GiB, the new file below 4 GiB.
                SourceRef base{source.patchBase, measured.baseSize, package.file, source.patchWhere};
                uint32_t baseChecksum = 0;
                std::vector<uint8_t> old = ReadSourceWhole(base, &baseChecksum);
                r.fileSize = static_cast<uint32_t>(content.size());
                r.checksum = checksum;
                r.packed = EncodeDelta(old, content, source.compression);
            }
        }
        r.packedSize = r.packed.size();
        ContentHash hash;
        hash.Add(r.packed);
        r.hash = hash.Value();
    } catch (const std::bad_alloc&) {
        try {  // the memory the packing held is free again
            std::string name = source.path.empty() ? "the uninstaller" : source.path.string();
            throw BuildError(package.file.string(), source.where.line, source.where.field,
                             "out of memory while packing " + name);
        } catch (...) {
            r.error = std::current_exception();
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
// at most `window` sources ahead of the writer, and take no new source
// while the packed results waiting in memory reach HELD_BYTES; a wide
// window keeps every worker busy while one packs a large file. The writer
// never waits on the limit: the source it waits for was taken already.
class PackPool {
public:
    PackPool(const Package& package, const std::vector<Measured>& sizes, unsigned jobs)
        : package_(package), sizes_(sizes), window_(16 * jobs), results_(package.data.size()) {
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
        Result r;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return results_[i].done; });
            r = std::move(results_[i]);
            held_ -= r.packed.size();
        }
        changed_.notify_all();
        return r;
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
                changed_.wait(lock, [&] {
                    return stop_ || next_ >= count || (next_ < written_ + window_ && held_ < HELD_BYTES);
                });
                if (stop_ || next_ >= count) return;
                i = next_++;
            }
            Result r = PackOne(package_, package_.data[i], sizes_[i]);
            {
                std::lock_guard lock(mutex_);
                held_ += r.packed.size();
                results_[i] = std::move(r);
                results_[i].done = true;
            }
            changed_.notify_all();
        }
    }

    const Package& package_;
    const std::vector<Measured>& sizes_;
    const size_t window_;
    std::vector<Result> results_;
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t next_ = 0;     // the next source a worker takes
    size_t written_ = 0;  // sources the writer is done with
    uint64_t held_ = 0;   // bytes of packed results in memory not yet taken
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
        p.packedSize = static_cast<uint32_t>(r.packedSize);
        p.fileSize = r.fileSize;
        p.checksum = r.checksum;
        auto [from, to] = stored_.equal_range(r.hash);
        for (auto it = from; it != to; ++it) {
            const PackedData& earlier = it->second;
            if (earlier.fileSize == p.fileSize && earlier.checksum == p.checksum && SameBytes(earlier, r)) {
                p.offset = earlier.offset;
                return p;
            }
        }
        stored_.emplace(r.hash, p);
        r.ReadPacked([&](std::span<const uint8_t> piece) { spool_.Append(piece); });
        return p;
    }

private:
    bool SameBytes(const PackedData& earlier, const Result& r) {
        if (earlier.packedSize != r.packedSize) return false;
        uint64_t at = earlier.offset;
        bool same = true;
        r.ReadPacked([&](std::span<const uint8_t> piece) {
            const uint64_t from = at;
            at += piece.size();
            size_t done = 0;
            if (same)
                spool_.Read(from, piece.size(), [&](std::span<const uint8_t> stored) {
                    same = same && std::equal(stored.begin(), stored.end(), piece.begin() + done);
                    done += stored.size();
                });
        });
        return same;
    }

    DataSpool& spool_;
    std::unordered_multimap<uint64_t, PackedData> stored_;  // by ContentHash of the packed bytes
};

}  // namespace

std::vector<PackedData> PackAll(const Package& package, DataSpool& spool, unsigned jobs, Progress& progress) {
    const size_t count = package.data.size();
    const std::vector<Measured> sizes = MeasureSources(package);
    PackPool pool(package, sizes, ThreadCount(jobs, count));
    ContentStore store(spool);
    std::vector<PackedData> packed(count);
    uint64_t input = 0;
    for (size_t i = 0; i < count; ++i) {
        Result r = pool.Take(i);
        if (r.error) std::rethrow_exception(r.error);
        packed[i] = store.Add(r);
        input += r.fileSize;
        pool.Advance();
        // stored blocks grow incompressible data a little past the sources' total
        if (spool.Size() >= LIMIT_4GIB)
            throw BuildError(package.file.string(), 0, "",
                             "the packed files take " + Megabytes(spool.Size()) + "; item offsets reach 4 GiB at most");
        progress.Report("packed " + std::to_string(i + 1) + " of " + std::to_string(count) + " files, " +
                        Megabytes(input) + " into " + Megabytes(spool.Size()));
    }
    return packed;
}

}  // namespace kb
