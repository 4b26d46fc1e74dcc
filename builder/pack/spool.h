// Packed bytes kept on disk: the file data until the chunk list, whose item
// records need the packed sizes, has been written, and the packed stream of
// a large source until the writer appends it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <vector>

namespace kb {

// An unnamed temporary file, appended to and read back in pieces.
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

template <class Sink>
void DataSpool::Read(uint64_t from, uint64_t count, Sink sink) {
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(count, 1 << 20)));
    while (count > 0) {
        size_t n = count < buffer.size() ? static_cast<size_t>(count) : buffer.size();
        ReadPiece(from, std::span<uint8_t>(buffer.data(), n));
        sink(std::span<const uint8_t>(buffer.data(), n));
        from += n;
        count -= n;
    }
}

}  // namespace kb
