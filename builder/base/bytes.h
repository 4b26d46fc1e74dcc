// Little-endian record building: the writing twin of kf::Reader.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "kestra_format.h"

namespace kb {

// Fields go one after another into one buffer with no padding, so the order of calls is the record
// layout.
class ByteWriter {
public:
    void U8(uint8_t v) { bytes_.push_back(v); }
    void U16(uint16_t v) {
        bytes_.push_back(static_cast<uint8_t>(v));
        bytes_.push_back(static_cast<uint8_t>(v >> 8));
    }
    // Goes through U16 with the low half first: 0x12345678 is stored as 78 56 34 12.
    void U32(uint32_t v) {
        U16(static_cast<uint16_t>(v));
        U16(static_cast<uint16_t>(v >> 16));
    }
    void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
    void U64(uint64_t v) {
        U32(static_cast<uint32_t>(v));
        U32(static_cast<uint32_t>(v >> 32));
    }
    void Bytes(std::span<const uint8_t> b) { bytes_.insert(bytes_.end(), b.begin(), b.end()); }
    void Zeros(size_t n) { bytes_.insert(bytes_.end(), n, 0); }
    // The text and its terminating zero byte.
    void Text(std::string_view s) {
        bytes_.insert(bytes_.end(), s.begin(), s.end());
        bytes_.push_back(0);
    }
    // A fixed-width text field: the text, then zero bytes up to width.
    void FixedText(std::string_view s, size_t width) {
        // Text longer than width is cut and then has no zero byte after it: "abcd" in width 3
        // gives "abc".
        size_t n = s.size() < width ? s.size() : width;
        bytes_.insert(bytes_.end(), s.begin(), s.begin() + n);
        Zeros(width - n);
    }

    // Overwrites in place and does not grow the buffer, so both bytes at this position must have
    // been written before.
    void PatchU16(size_t at, uint16_t v) { kf::StoreU16(bytes_.data() + at, v); }
    void PatchU32(size_t at, uint32_t v) { kf::StoreU32(bytes_.data() + at, v); }

    size_t Size() const { return bytes_.size(); }
    const std::vector<uint8_t>& Data() const { return bytes_; }
    // Moves the buffer out, so take it last, after the patches.
    std::vector<uint8_t> Take() { return std::move(bytes_); }

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace kb
