// Packing the stored contents: every DataSource compressed on a pool of
// threads, the results appended to a spool file strictly in source order so
// that the file data is the same whatever the timing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "pack/progress.h"
#include "package/package.h"

namespace kb {

// An unnamed temporary file holding the file data until the chunk list,
// whose item records need the packed sizes, has been written.
class DataSpool {
public:
    DataSpool();  // throws BuildError
    void Append(std::span<const uint8_t> bytes);
    uint64_t Size() const { return size_; }
    // Calls sink(piece) for the bytes [from, from + count), in pieces.
    template <class Sink>
    void Read(uint64_t from, uint64_t count, Sink sink);

private:
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, Closer> file_;
    uint64_t size_ = 0;
    void ReadPiece(uint64_t from, std::span<uint8_t> into);
};

struct PackedData {
    uint64_t offset = 0;      // in the file data
    uint32_t packedSize = 0;  // method byte included
    uint32_t fileSize = 0;
    uint32_t checksum = 0;
};

// jobs 0: one thread per core. Throws the BuildError of the first source
// (in order) that fails.
std::vector<PackedData> PackAll(const Package& package, DataSpool& spool, unsigned jobs, Progress& progress);

template <class Sink>
void DataSpool::Read(uint64_t from, uint64_t count, Sink sink) {
    std::vector<uint8_t> buffer(1 << 20);
    while (count > 0) {
        size_t n = count < buffer.size() ? static_cast<size_t>(count) : buffer.size();
        ReadPiece(from, std::span<uint8_t>(buffer.data(), n));
        sink(std::span<const uint8_t>(buffer.data(), n));
        from += n;
        count -= n;
    }
}

}  // namespace kb
