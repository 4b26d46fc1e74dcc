/*
 * Splits an icon file into its images and builds the group resource that lists them in a program.
 * ReadIconFile checks the directory, then the place of each image in the file, then its first
 * bytes through ImageProblem, and copies the image out unchanged. IconGroup writes the same
 * directory fields back with resource ids in place of file offsets. Errors are returned as text,
 * an empty string meaning success.
 */
#include "look/icon.h"

#include "base/bytes.h"
#include "look/png.h"

namespace kb {

namespace {

constexpr uint32_t DIRECTORY_HEAD = 6, DIRECTORY_ENTRY = 16;
constexpr uint32_t BITMAP_INFO_SIZE = 40;  // BITMAPINFOHEADER
constexpr size_t MAX_IMAGES = 4096;        // RT_ICON ids run out far later; real icons hold a dozen

// Why one image's bytes are neither a PNG nor a DIB of an icon; fills in the
// planes and depth the directory may leave 0.
std::string ImageProblem(std::span<const uint8_t> data, IconImage& image) {
    // The format is told from the image's own bytes, as the directory has no field for it.
    if (IsPng(data)) {
        // the header chunk must follow the signature: 8 + length, "IHDR", 13 bytes
        if (data.size() < 33 || data[12] != 'I' || data[13] != 'H' || data[14] != 'D' || data[15] != 'R')
            return "a PNG without its header chunk";
        // Values the directory does give are kept, even if the image says otherwise; a PNG that
        // lacks them is entered as 1 plane of 32 bits.
        if (!image.planes) image.planes = 1;
        if (!image.bitCount) image.bitCount = 32;
        return {};
    }
    // The size test comes first, so the fixed header fields can be read below. Longer headers pass
    // as long as they fit in the data.
    if (data.size() < BITMAP_INFO_SIZE || kf::LoadU32(data.data()) < BITMAP_INFO_SIZE ||
        kf::LoadU32(data.data()) > data.size())
        return "neither a PNG nor a bitmap";
    int32_t width = static_cast<int32_t>(kf::LoadU32(data.data() + 4));
    int32_t height = static_cast<int32_t>(kf::LoadU32(data.data() + 8));
    uint16_t planes = kf::LoadU16(data.data() + 12), bits = kf::LoadU16(data.data() + 14);
    // The height in an icon's bitmap counts the colour rows and the mask rows together, so a 32 x
    // 32 icon says 64 and the limit is twice that of the width. Negative heights, which mean
    // top-down rows, are refused.
    if (width <= 0 || width > 1024 || height <= 0 || height > 2048 || planes != 1)
        return "a bitmap of " + std::to_string(width) + " x " + std::to_string(height) + " pixels in " +
               std::to_string(planes) + " planes, which no icon has";
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return "a bitmap of " + std::to_string(bits) + " bits per pixel";
    if (!image.planes) image.planes = planes;
    if (!image.bitCount) image.bitCount = bits;
    return {};
}

}  // namespace

std::string ReadIconFile(std::span<const uint8_t> file, std::vector<IconImage>& images) {
    images.clear();
    if (file.size() < DIRECTORY_HEAD) return "too short for an icon file (" + std::to_string(file.size()) + " bytes)";
    uint16_t reserved = kf::LoadU16(file.data()), type = kf::LoadU16(file.data() + 2);
    if (reserved == 0 && type == 2) return "a cursor file, not an icon";
    if (reserved != 0 || type != 1) return "not an icon file (it does not start with 00 00 01 00)";
    uint32_t count = kf::LoadU16(file.data() + 4);
    if (count == 0) return "an icon file without images";
    // The message spells out the limit, so it has to change along with MAX_IMAGES.
    if (count > MAX_IMAGES) return "an icon file of " + std::to_string(count) + " images (at most 4096)";
    const uint64_t directoryEnd = DIRECTORY_HEAD + uint64_t{DIRECTORY_ENTRY} * count;
    if (directoryEnd > file.size())
        return "its directory of " + std::to_string(count) + " images runs past the end of the file";
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* entry = file.data() + DIRECTORY_HEAD + DIRECTORY_ENTRY * i;
        uint32_t size = kf::LoadU32(entry + 8), offset = kf::LoadU32(entry + 12);
        std::string which = "image " + std::to_string(i + 1) + " of " + std::to_string(count);
        if (size == 0) return which + " is empty";
        if (offset < directoryEnd)
            return which + " lies inside the directory (at offset " + std::to_string(offset) + ")";
        // Added in 64 bits, because an offset and size near 4 GB would wrap around in 32 and pass
        // the test.
        if (uint64_t{offset} + size > file.size())
            return which + " (" + std::to_string(size) + " bytes at offset " + std::to_string(offset) +
                   ") runs past the end of the file (" + std::to_string(file.size()) + " bytes)";
        // The entry is added before its bytes are checked, so after an error images may hold a
        // partial list, the faulty image included.
        IconImage& image = images.emplace_back();
        image.width = entry[0];
        image.height = entry[1];
        image.colours = entry[2];
        image.planes = kf::LoadU16(entry + 4);
        image.bitCount = kf::LoadU16(entry + 6);
        std::span<const uint8_t> data = file.subspan(offset, size);
        std::string problem = ImageProblem(data, image);
        if (!problem.empty()) return which + " is " + problem;
        image.data.assign(data.begin(), data.end());
    }
    return {};
}

std::vector<uint8_t> IconGroup(const std::vector<IconImage>& images, uint16_t firstId) {
    // The result is 6 + 14 bytes per image, 48 for three. The count and the ids are cut to 16
    // bits, so firstId plus the number of images must stay within that range.
    ByteWriter w;
    w.U16(0);
    w.U16(1);
    w.U16(static_cast<uint16_t>(images.size()));
    for (size_t i = 0; i < images.size(); ++i) {
        const IconImage& image = images[i];
        w.U8(image.width);
        w.U8(image.height);
        w.U8(image.colours);
        w.U8(0);
        w.U16(image.planes);
        w.U16(image.bitCount);
        w.U32(static_cast<uint32_t>(image.data.size()));
        // The position in the list decides the id, so the images have to be stored as RT_ICON in
        // this same order.
        w.U16(static_cast<uint16_t>(firstId + i));
    }
    return w.Take();
}

}  // namespace kb
