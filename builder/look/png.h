// A PNG reader for the pictures of a package: non-interlaced images with 8
// bits per channel (RGB, RGBA, grey, grey with alpha) or a palette or grey
// of 1, 2, 4 or 8 bits. Anything else is refused with the reason.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace kb {

// Why a picture file cannot be used; the caller adds where it was named.
class PictureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A decoded image: either palette indexes (one byte per pixel) with their
// palette, or RGBA pixels. Rows run top to bottom.
struct Image {
    uint32_t width = 0, height = 0;
    bool indexed = false;
    std::vector<uint32_t> palette;  // 0xAARRGGBB, for indexed images
    std::vector<uint8_t> pixels;    // indexed: width * height; else width * height * 4 (R, G, B, A)
};

bool IsPng(std::span<const uint8_t> bytes);
// Throws PictureError.
Image DecodePng(std::span<const uint8_t> bytes);

}  // namespace kb
