#include "package/version_info.h"

#include <algorithm>

#include "kestra_format.h"

namespace kb {

namespace {

constexpr uint8_t FIXED_INFO_SIGNATURE[] = {0xBD, 0x04, 0xEF, 0xFE};  // 0xFEEF04BD
constexpr uint32_t FIXED_INFO_SIZE = 52;

}  // namespace

std::optional<FileVersion> FindFileVersion(std::span<const uint8_t> file) {
    auto at = std::search(file.begin(), file.end(), std::begin(FIXED_INFO_SIGNATURE), std::end(FIXED_INFO_SIGNATURE));
    while (at != file.end()) {
        size_t offset = static_cast<size_t>(at - file.begin());
        // a real VS_FIXEDFILEINFO is 4-byte aligned and says it is version 1.0
        if (offset % 4 == 0 && offset + FIXED_INFO_SIZE <= file.size() &&
            kf::LoadU32(file.data() + offset + 4) == 0x00010000)
            return FileVersion{kf::LoadU32(file.data() + offset + 8), kf::LoadU32(file.data() + offset + 12)};
        at = std::search(at + 1, file.end(), std::begin(FIXED_INFO_SIGNATURE), std::end(FIXED_INFO_SIGNATURE));
    }
    return std::nullopt;
}

std::optional<uint16_t> FindVersionLanguage(std::span<const uint8_t> file) {
    // "Translation" in UTF-16LE with its terminator, the key of a Var block
    static constexpr char KEY[] = "Translation";
    uint8_t pattern[2 * sizeof KEY];
    for (size_t i = 0; i < sizeof KEY; ++i) {
        pattern[2 * i] = static_cast<uint8_t>(KEY[i]);
        pattern[2 * i + 1] = 0;
    }
    auto at = std::search(file.begin(), file.end(), std::begin(pattern), std::end(pattern));
    if (at == file.end()) return std::nullopt;
    size_t key = static_cast<size_t>(at - file.begin());
    if (key < 6) return std::nullopt;
    size_t block = key - 6;  // wLength, wValueLength, wType precede the key
    if (kf::LoadU16(file.data() + block + 2) < 4) return std::nullopt;
    size_t value = block + ((6 + sizeof pattern + 3) & ~static_cast<size_t>(3));  // aligned within the block
    if (value + 2 > file.size()) return std::nullopt;
    return kf::LoadU16(file.data() + value);
}

}  // namespace kb
