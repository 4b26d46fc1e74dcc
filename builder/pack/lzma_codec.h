// LZMA streams as the setup program reads them (kf::METHOD_LZMA and
// kf::METHOD_LZMA_X86): a head of kf::LZMA_HEAD bytes, then raw LZMA1
// from liblzma without an end marker.
#pragma once

#include <lzma.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "kestra_format.h"

namespace kb {

// The dictionary for data of this size: the next power of two at or above
// it, at least 4 kB and at most LZMA_DICT_CAP (the setup program's memory
// for one stream). Programs and libraries refer back little further than
// 1 MB: an 8 MB cap packed the payload they were measured on only 0.04 %
// smaller, while 1 MB lets the setup program's two decoders take any file
// in less memory than one 8 MB dictionary.
constexpr uint32_t LZMA_DICT_CAP = kf::LZMA_DICT_BUILT;
uint32_t LzmaDictFor(uint64_t size);

// Programs, libraries and object files for x86 or x86-64 (PE, ELF,
// Mach-O), known by their header, whose calls and jumps the x86
// converter makes alike.
bool LooksLikeX86Code(std::span<const uint8_t> start);

// Text as far as its first bytes show: no control bytes but tab, line
// ends, form feed and escape (UTF-8 passes).
bool LooksLikeText(std::span<const uint8_t> start);

// How the data is packed: the x86 converter or not, and the LZMA1 literal
// and position bits.
struct LzmaSettings {
    bool x86 = false;
    uint8_t lc = 3, lp = 0, pb = 2;
    bool operator==(const LzmaSettings&) const = default;
};
// Bytes of the data's start that LzmaSettingsFor looks at.
constexpr size_t LZMA_SNIFF = 4096;
// The settings for data starting with these bytes (the first LZMA_SNIFF
// bytes, or all of shorter data).
LzmaSettings LzmaSettingsFor(std::span<const uint8_t> start);

// The stream (head and LZMA data, no method byte) of data.
std::vector<uint8_t> CompressLzma(std::span<const uint8_t> data, const LzmaSettings& settings);

// The stream with the settings its start calls for; *method says whether
// the x86 converter ran.
std::vector<uint8_t> CompressLzmaAuto(std::span<const uint8_t> data, uint8_t* method);

// An LZMA encoder fed in pieces, for sources of a size known beforehand;
// the head comes first. Output goes to sink as it is made.
class LzmaEncoder {
public:
    LzmaEncoder(uint64_t size, const LzmaSettings& settings, std::function<void(std::span<const uint8_t>)> sink);
    ~LzmaEncoder();
    LzmaEncoder(const LzmaEncoder&) = delete;
    LzmaEncoder& operator=(const LzmaEncoder&) = delete;

    void Add(std::span<const uint8_t> data) { Run(data, LZMA_RUN); }
    void Finish() { Run({}, LZMA_FINISH); }
    uint64_t StreamSize() const { return headSize_ + stream_.total_out; }

private:
    void Run(std::span<const uint8_t> data, lzma_action action);

    lzma_stream stream_ = LZMA_STREAM_INIT;
    std::function<void(std::span<const uint8_t>)> sink_;
    std::vector<uint8_t> buffer_;
    uint64_t headSize_ = 0;
};

// Unpacks a stream of either LZMA method (head and LZMA data); false with
// *error set when it is damaged or unpacks to more than limit bytes.
bool UnpackLzma(std::span<const uint8_t> stream, bool x86, uint64_t limit, std::vector<uint8_t>* out,
                std::string* error);

}  // namespace kb
