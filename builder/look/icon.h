// Windows icon files (.ico): a directory of images, each a bitmap (a DIB
// followed by its mask) or, for the large sizes, a PNG file. In a program
// each image is an RT_ICON resource and one RT_GROUP_ICON lists them.
//
//   file        u16 0 | u16 1 (icon) | u16 count, then count entries (16 each):
//   entry       u8 width | u8 height (0 = 256) | u8 colours | u8 0 | u16 planes
//               | u16 bits per pixel | u32 bytes | u32 offset of the image in the file
//   group       the same six bytes, then entries of 14: the first 12 as above
//               and a u16 RT_ICON id in place of the offset
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kb {

struct IconImage {
    uint8_t width = 0, height = 0, colours = 0;
    uint16_t planes = 0, bitCount = 0;  // from the image itself where the directory leaves them 0
    std::vector<uint8_t> data;          // as the RT_ICON resource holds it
};

// The images of an icon file. Empty when it reads; otherwise why it is no
// icon file, naming the image at fault.
std::string ReadIconFile(std::span<const uint8_t> file, std::vector<IconImage>& images);

// The RT_GROUP_ICON resource for images stored as RT_ICON firstId, firstId + 1, ...
std::vector<uint8_t> IconGroup(const std::vector<IconImage>& images, uint16_t firstId);

}  // namespace kb
