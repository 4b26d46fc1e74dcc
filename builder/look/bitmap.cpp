/*
 * Turns BMP files, decoded PNG images and arrays of colour indexes into packed bitmaps with one
 * layout: info header, colour table, then bottom-up rows padded to 4 bytes. LoadPicture picks the
 * path from the file's first bytes. BMP data goes to ReadBmp, which checks the header and copies
 * the rows; PNG data is decoded and goes to PictureFromImage, which blends transparency over the
 * matte. Both paths share RowSize and WriteInfoHeader, so the header and the rows agree on sizes.
 * BitmapFile puts a file header before a finished picture and relies on the colour count stored in
 * it.
 */
#include "look/bitmap.h"

#include <cstring>
#include <string>

#include "base/bytes.h"

namespace kb {

namespace {

constexpr uint32_t PIXELS_PER_METRE = 3780;  // 96 dots per inch
constexpr uint32_t BI_RGB = 0;

// Rounds a row up to whole 32-bit words, as the bitmap format requires: 5 pixels of 24 bits are
// 120 bits, (120 + 31) / 32 = 4 words, so 16 bytes.
uint32_t RowSize(uint32_t width, uint32_t bits) { return (width * bits + 31) / 32 * 4; }

// BitmapFile reads the colour count back at offset 32, so the order and width of the fields before
// it must not change.
void WriteInfoHeader(ByteWriter& w, uint32_t width, uint32_t height, uint16_t bits, uint32_t colours) {
    w.U32(kf::BITMAP_INFO_SIZE);
    w.I32(static_cast<int32_t>(width));
    w.I32(static_cast<int32_t>(height));  // positive: rows bottom-up
    w.U16(1);                             // planes
    w.U16(bits);
    w.U32(BI_RGB);
    w.U32(RowSize(width, bits) * height);
    w.U32(PIXELS_PER_METRE);
    w.U32(PIXELS_PER_METRE);
    w.U32(colours);  // colour table entries; 0 with more than 8 bits
    w.U32(0);        // all colours important
}

// Alpha 255 returns value and alpha 0 returns matte, both exactly; adding 127 rounds to the
// nearest. 200 at alpha 128 over 255 gives (25600 + 32385 + 127) / 255 = 227.
uint8_t Blend(uint8_t value, uint8_t alpha, uint8_t matte) {
    return static_cast<uint8_t>((value * alpha + matte * (255 - alpha) + 127) / 255);
}

uint32_t BlendRgb(uint32_t argb, uint32_t matte) {
    uint8_t a = static_cast<uint8_t>(argb >> 24);
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8)
        out |= uint32_t{Blend(static_cast<uint8_t>(argb >> shift), a, static_cast<uint8_t>(matte >> shift))} << shift;
    return out;
}

Picture ReadBmp(std::span<const uint8_t> file) {
    // Covers the reads at offsets 10 and 14; the header size is tested before r.ok is.
    if (file.size() < kf::BITMAP_FILE_HEADER_SIZE + 16) throw PictureError("the BMP file is too short");
    kf::Reader r = kf::MakeReader(file.data(), file.size());
    uint32_t pixelsAt = kf::GetU32(r, 10);
    uint32_t headerSize = kf::GetU32(r, 14);
    if (headerSize == 12) throw PictureError("OS/2 bitmaps are not supported; save the picture as a Windows BMP");
    if (headerSize < kf::BITMAP_INFO_SIZE) throw PictureError("the BMP header is damaged");
    const uint32_t h = kf::BITMAP_FILE_HEADER_SIZE;
    int32_t width = static_cast<int32_t>(kf::GetU32(r, h + 4));
    int32_t height = static_cast<int32_t>(kf::GetU32(r, h + 8));
    uint16_t bits = kf::GetU16(r, h + 14);
    uint32_t compression = kf::GetU32(r, h + 16);
    uint32_t used = kf::GetU32(r, h + 32);
    if (!r.ok) throw PictureError("the BMP header is damaged");
    if (compression != BI_RGB)
        throw PictureError("compressed or bit-field BMP files are not supported; save the picture uncompressed");
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        throw PictureError(std::to_string(bits) + " bits per pixel is not a BMP depth this builder reads");
    bool topDown = height < 0;
    uint32_t w = width > 0 ? static_cast<uint32_t>(width) : 0;
    // Negated in 64 bits because the lowest int32_t has no positive counterpart in 32 bits.
    uint32_t rows = topDown ? static_cast<uint32_t>(-static_cast<int64_t>(height)) : static_cast<uint32_t>(height);
    // The limit also keeps rowSize * rows within 32 bits: at most 32768 bytes times 8192 rows,
    // 2^28.
    if (w == 0 || rows == 0 || w > 8192 || rows > 8192)
        throw PictureError("the picture is " + std::to_string(width) + " x " + std::to_string(height) +
                           " pixels; each side must be 1 to 8192");
    // A count of 0 means the full table, so 4 bits give 16 colours. Above 8 bits the count is
    // ignored and no table is copied.
    uint32_t colours = bits <= 8 ? (used ? used : 1u << bits) : 0;
    if (bits <= 8 && colours > (1u << bits)) throw PictureError("the colour table is too long");
    // The table follows the header's declared size, which may exceed 40 bytes; the copy gets a
    // 40-byte header.
    uint32_t tableAt = h + headerSize;
    uint32_t rowSize = RowSize(w, bits);
    if (!kf::Has(r, tableAt, colours * 4)) throw PictureError("the colour table runs past the end of the file");
    if (!kf::Has(r, pixelsAt, rowSize * rows)) throw PictureError("the pixels run past the end of the file");

    Picture picture{w, rows, {}};
    ByteWriter out;
    WriteInfoHeader(out, w, rows, bits, bits <= 8 ? colours : 0);
    out.Bytes(file.subspan(tableAt, colours * 4));
    for (uint32_t y = 0; y < rows; ++y) {
        // Flips a top-down file: with 3 rows, output row 0 takes file row 2.
        uint32_t from = topDown ? rows - 1 - y : y;
        out.Bytes(file.subspan(pixelsAt + from * rowSize, rowSize));
    }
    picture.dib = out.Take();
    return picture;
}

}  // namespace

// Swaps red and blue, since a COLORREF keeps red in its lowest byte: 0x00336699 becomes 0x996633.
uint32_t MatteOf(uint32_t colorref) {
    if (colorref == 0xFFFFFFFF) return 0xFFFFFF;
    return (colorref & 0xFF) << 16 | (colorref & 0xFF00) | ((colorref >> 16) & 0xFF);
}

// indexes must hold width * height bytes without padding; the padding is added here, 3 zeros for a
// width of 5.
Picture IndexedPicture(uint32_t width, uint32_t height, std::span<const uint32_t> palette,
                       std::span<const uint8_t> indexes) {
    ByteWriter w;
    WriteInfoHeader(w, width, height, 8, static_cast<uint32_t>(palette.size()));
    for (uint32_t rgb : palette) w.U32(rgb & 0xFFFFFF);  // blue, green, red, 0 in memory
    uint32_t rowSize = RowSize(width, 8);
    for (uint32_t y = height; y-- > 0;) {
        w.Bytes(indexes.subspan(static_cast<size_t>(y) * width, width));
        w.Zeros(rowSize - width);
    }
    return {width, height, w.Take()};
}

Picture PictureFromImage(const Image& image, uint32_t matte) {
    if (image.indexed) {
        std::vector<uint32_t> palette;
        // Each palette entry has its own alpha, so blending the palette is enough and the pixel
        // indexes stay as they are.
        for (uint32_t argb : image.palette) palette.push_back(BlendRgb(argb, matte));
        return IndexedPicture(image.width, image.height, palette, image.pixels);
    }
    ByteWriter w;
    WriteInfoHeader(w, image.width, image.height, 24, 0);
    uint32_t rowSize = RowSize(image.width, 24);
    for (uint32_t y = image.height; y-- > 0;) {
        const uint8_t* row = &image.pixels[static_cast<size_t>(y) * image.width * 4];
        for (uint32_t x = 0; x < image.width; ++x) {
            const uint8_t* p = row + x * 4;
            // The source bytes are red, green, blue, alpha; BlendRgb expects them packed as
            // 0xAARRGGBB.
            uint32_t rgb = BlendRgb(uint32_t{p[3]} << 24 | uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2], matte);
            w.U8(static_cast<uint8_t>(rgb));        // blue
            w.U8(static_cast<uint8_t>(rgb >> 8));   // green
            w.U8(static_cast<uint8_t>(rgb >> 16));  // red
        }
        w.Zeros(rowSize - image.width * 3);
    }
    return {image.width, image.height, w.Take()};
}

Picture LoadPicture(std::span<const uint8_t> file, uint32_t matte) {
    if (IsPng(file)) return PictureFromImage(DecodePng(file), matte);
    // The matte is not used here: the fourth byte of 32-bit BMP pixels is copied, not blended.
    if (file.size() >= 2 && file[0] == 'B' && file[1] == 'M') return ReadBmp(file);
    throw PictureError("neither a BMP nor a PNG file");
}

std::vector<uint8_t> BitmapFile(const Picture& picture) {
    ByteWriter w;
    w.U8('B');
    w.U8('M');
    w.U32(static_cast<uint32_t>(kf::BITMAP_FILE_HEADER_SIZE + picture.dib.size()));
    w.U32(0);  // reserved
    // ReadBmp stores the real count even where the file said 0, so this sum holds: 16 colours put
    // the pixels at 14 + 40 + 64 = 118.
    uint32_t colours = kf::LoadU32(picture.dib.data() + 32);
    w.U32(kf::BITMAP_FILE_HEADER_SIZE + kf::BITMAP_INFO_SIZE + colours * 4);  // where the pixels start
    w.Bytes(picture.dib);
    return w.Take();
}

}  // namespace kb
