// Pictures as the setup program draws them: packed device-independent
// bitmaps (a 40-byte BITMAPINFOHEADER, its colour table, bottom-up rows),
// made from BMP or PNG files or drawn by the builder itself.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "look/png.h"

namespace kb {

struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> dib;  // packed DIB
};

// An 8-bit picture: palette entries 0x00RRGGBB (at most 256) and one index
// per pixel, rows top to bottom.
Picture IndexedPicture(uint32_t width, uint32_t height, std::span<const uint32_t> palette,
                       std::span<const uint8_t> indexes);

// A decoded image as a picture: indexed images stay 8-bit, others become
// 24-bit; transparent pixels are blended over matte (0x00RRGGBB).
Picture PictureFromImage(const Image& image, uint32_t matte);

// A BMP or PNG file (told apart by their first bytes) as a picture. BMP
// files must be uncompressed with 1, 4, 8, 16, 24 or 32 bits per pixel.
// Throws PictureError.
Picture LoadPicture(std::span<const uint8_t> file, uint32_t matte);

// The picture as a bitmap file: the 14-byte file header, then the DIB.
std::vector<uint8_t> BitmapFile(const Picture& picture);

// The matte for a layout colour: COLORREF to 0x00RRGGBB, white for the
// system's colour.
uint32_t MatteOf(uint32_t colorref);

}  // namespace kb
