// Pictures from PNG and BMP files become the packed bitmaps the setup
// program draws; PNG files are made here with zlib, row filters included.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>

#include "fixture.h"
#include "look/bitmap.h"
#include "look/default_art.h"

namespace kbt {
namespace {

using Bytes = std::vector<uint8_t>;

// PNG stores its integers with the high byte first, so the shift runs 24, 16, 8, 0: 0x01020304 is
// appended as 01 02 03 04.
void PutBig(Bytes& b, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(v >> shift));
}

// Appends one chunk: length, kind, data, CRC. The length counts the data alone, while the CRC
// covers kind and data together, which is why both are joined in body first. kind must have at
// least four characters.
void PngChunk(Bytes& png, const char* kind, const Bytes& data) {
    PutBig(png, static_cast<uint32_t>(data.size()));
    Bytes body(kind, kind + 4);
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    PutBig(png, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// A PNG of the given rows (raw bytes, before filtering), each row filtered
// with the filter named for it (0 none, 1 sub, 2 up, 3 average, 4 paeth).
struct Png {
    // Encode writes these as given and doesn't check them against rows, so a test can state a
    // size, depth or type that the rows don't match.
    uint32_t width, height;
    uint8_t depth, type;
    std::vector<Bytes> rows;
    std::vector<uint8_t> filters;
    Bytes palette, transparency;
    uint8_t interlace = 0;

    // Filters the rows, packs them with zlib and wraps the result in chunks whose lengths and CRCs
    // are computed here. A changed field therefore still gives a file with a consistent frame.
    // Rows must be equally long, because each byte is predicted from the same position in the row
    // above.
    Bytes Encode() const {
        // Samples per pixel by colour type: three for 2, two for 4, four for 6, and one for the
        // others.
        const int channels = type == 2 ? 3 : type == 4 ? 2 : type == 6 ? 4 : 1;
        // Distance in whole bytes to the left neighbour. Below 8 bits it would come to 0 (one
        // channel of 2 bits gives 2 / 8), so it is raised to 1; four channels of 8 bits give 4.
        const size_t bpp = std::max(1, channels * depth / 8);
        Bytes raw;
        for (size_t y = 0; y < rows.size(); ++y) {
            // The list of filters repeats down the rows, so {1} filters every row with 1; without
            // a list the rows go out unfiltered.
            uint8_t f = filters.empty() ? 0 : filters[y % filters.size()];
            raw.push_back(f);
            for (size_t i = 0; i < rows[y].size(); ++i) {
                // a is the byte to the left, b the one above and c the one above the left; outside
                // the picture they count as 0. They come from the unfiltered rows, since a decoder
                // has restored those bytes by the time it needs them.
                int a = i >= bpp ? rows[y][i - bpp] : 0;
                int b = y ? rows[y - 1][i] : 0;
                int c = y && i >= bpp ? rows[y - 1][i - bpp] : 0;
                int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                // For paeth a tie goes to a, then b, then c. In the grey with alpha case the third
                // byte of row two is 0 with a 200, b 50 and c 100: p is 150, the distances are 50,
                // 100 and 50, and a wins.
                int predict[] = {0, a, b, (a + b) / 2, pa <= pb && pa <= pc ? a : pb <= pc ? b : c};
                // The cast keeps the difference modulo 256: 0 - 200 is stored as 56, and 56 + 200
                // wraps back to 0 in the decoder.
                raw.push_back(static_cast<uint8_t>(rows[y][i] - predict[f]));
            }
        }
        // compressBound gives the largest size the packed data can reach; compress then sets size
        // to what it wrote, and the buffer is cut to that.
        uLongf size = compressBound(static_cast<uLong>(raw.size()));
        Bytes packed(size);
        compress(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
        packed.resize(size);
        Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        Bytes header;
        PutBig(header, width);
        PutBig(header, height);
        header.insert(header.end(), {depth, type, 0, 0, interlace});
        PngChunk(png, "IHDR", header);
        if (!palette.empty()) PngChunk(png, "PLTE", palette);
        if (!transparency.empty()) PngChunk(png, "tRNS", transparency);
        PngChunk(png, "tEXt", Bytes{'a', 0, 'b'});  // ancillary: passed over
        PngChunk(png, "IDAT", packed);
        PngChunk(png, "IEND", {});
        return png;
    }
};

// The colour (0xRRGGBB) of pixel (x, y), y counted from the top, of a
// packed DIB of 8 or 24 bits.
uint32_t PixelOf(const kb::Picture& p, uint32_t x, uint32_t y) {
    const uint8_t* d = p.dib.data();
    uint16_t bits = kf::LoadU16(d + 14);
    uint32_t used = kf::LoadU32(d + 32);
    // A count of 0 stands for the full table, 256 entries at 8 bits. At 24 bits there is no table
    // and the pixels follow the header directly.
    uint32_t colours = bits <= 8 ? (used ? used : 1u << bits) : 0;
    const uint8_t* pixels = d + kf::BITMAP_INFO_SIZE + 4 * colours;
    // Rows are padded to a multiple of four bytes: three pixels of 24 bits need 9 bytes, and (72 +
    // 31) / 32 * 4 gives 12.
    uint32_t row = (p.width * bits + 31) / 32 * 4;
    const uint8_t* at = pixels + (p.height - 1 - y) * row;  // rows are stored bottom-up
    if (bits == 8) {
        // The pixel is an index into the table, whose four-byte entries hold blue, green, red and
        // a filler byte.
        const uint8_t* c = d + kf::BITMAP_INFO_SIZE + 4 * at[x];
        return uint32_t{c[2]} << 16 | uint32_t{c[1]} << 8 | c[0];
    }
    at += x * (bits / 8);
    return uint32_t{at[2]} << 16 | uint32_t{at[1]} << 8 | at[0];
}

uint16_t BitsOf(const kb::Picture& p) { return kf::LoadU16(p.dib.data() + 14); }

// Each case packs known pixels and compares what LoadPicture returns. In the 2-bit grey case, for
// instance, the byte 0x1B holds the samples 0, 1, 2 and 3, which must spread to 0, 85, 170 and
// 255.
TEST(Png, EveryColourTypeAndFilterBecomesTheSamePixels) {
    const uint32_t matte = 0x204060;
    // The colour expected for a pixel laid over the matte, channel by channel; adding 127 before
    // dividing by 255 rounds to the nearest value. Red 200 at alpha 128 over 32 gives (25600 +
    // 4064 + 127) / 255 = 116.
    auto over = [&](uint32_t rgb, int alpha) {
        uint32_t out = 0;
        for (int s = 0; s < 24; s += 8)
            out |= uint32_t(((rgb >> s & 0xFF) * alpha + (matte >> s & 0xFF) * (255 - alpha) + 127) / 255) << s;
        return out;
    };
    struct Case {
        const char* title;
        Png png;
        // Depth expected of the result, not of the PNG: the palette and plain grey cases come out
        // with 8 bits though they go in with 4 and 2, the others with 24.
        uint16_t bits;
        std::vector<uint32_t> pixels;  // row by row from the top
    } cases[] = {
        {"rgb, every filter",
         {3,
          5,
          8,
          2,
          {{10, 20, 30, 40, 50, 60, 70, 80, 90},
           {90, 80, 70, 60, 50, 40, 30, 20, 10},
           {1, 2, 3, 200, 201, 202, 5, 6, 7},
           {255, 0, 255, 0, 255, 0, 128, 128, 128},
           {9, 9, 9, 250, 10, 250, 3, 100, 3}},
          {0, 1, 2, 3, 4},
          {},
          {}},
         24,
         {0x0A141E, 0x28323C, 0x46505A, 0x5A5046, 0x3C3228, 0x1E140A, 0x010203, 0xC8C9CA, 0x050607, 0xFF00FF, 0x00FF00,
          0x808080, 0x090909, 0xFA0AFA, 0x036403}},
        {"rgba over the matte",
         {2, 1, 8, 6, {{255, 255, 255, 0, 200, 100, 50, 128}}, {1}, {}, {}},
         24,
         {matte, over(0xC86432, 128)}},
        {"rgb with a transparent colour",
         {2, 1, 8, 2, {{1, 2, 3, 4, 5, 6}}, {}, {}, {0, 4, 0, 5, 0, 6}},
         24,
         {0x010203, matte}},
        {"palette of 4 bits with transparency",
         {3, 1, 4, 3, {{0x01, 0x20}}, {}, {255, 0, 0, 0, 255, 0, 0, 0, 255}, {255, 0}},
         8,
         {0xFF0000, matte, 0x0000FF}},
        {"grey of 2 bits", {4, 1, 2, 0, {{0x1B}}, {}, {}, {}}, 8, {0x000000, 0x555555, 0xAAAAAA, 0xFFFFFF}},
        {"grey with alpha, up and paeth",
         {2, 2, 8, 4, {{100, 255, 50, 0}, {200, 255, 0, 255}}, {2, 4}, {}, {}},
         24,
         {0x646464, matte, 0xC8C8C8, 0x000000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        kb::Picture p = kb::LoadPicture(c.png.Encode(), matte);
        // Asserted rather than expected, because the loop below divides by the width and reads
        // pixels by these sizes.
        ASSERT_EQ(p.width, c.png.width);
        ASSERT_EQ(p.height, c.png.height);
        EXPECT_EQ(BitsOf(p), c.bits);
        for (size_t i = 0; i < c.pixels.size(); ++i)
            EXPECT_EQ(PixelOf(p, static_cast<uint32_t>(i % p.width), static_cast<uint32_t>(i / p.width)), c.pixels[i])
                << "pixel " << i;
    }
}

TEST(Png, WhatCannotBeReadIsRefusedWithTheReason) {
    Png good{1, 1, 8, 2, {{1, 2, 3}}, {}, {}, {}};
    // Starts from a fresh copy of the good picture, so each case carries its own change and no
    // other.
    auto with = [&](auto change) {
        Png p = good;
        change(p);
        return p.Encode();
    };
    Bytes damaged = good.Encode();
    // Signature, length, kind and width take 8 + 4 + 4 + 4 bytes, so byte 20 is the first of the
    // height.
    damaged[20] ^= 1;  // inside IHDR: its CRC no longer matches
    Bytes cut = good.Encode();
    // An IEND chunk without data is 12 bytes: length, kind and CRC.
    cut.resize(cut.size() - 12);  // no IEND
    struct Case {
        const char* title;
        Bytes file;
        const char* reason;
    } cases[] = {
        {"interlaced", with([](Png& p) { p.interlace = 1; }), "interlaced"},
        {"16 bits", with([](Png& p) {
             // Two bytes per channel make a row of six bytes, so the row length fits the depth and
             // the depth itself is what gets refused.
             p.depth = 16;
             p.rows = {{0, 1, 0, 2, 0, 3}};
         }),
         "16 bits per channel"},
        {"damaged chunk", damaged, "CRC"},
        {"cut short", cut, "IEND"},
        {"too few pixels", with([](Png& p) { p.height = 2; }), "too short"},
        {"palette index out of the palette", with([](Png& p) {
             // One palette entry leaves 0 as the sole valid index, so 5 lies outside.
             p.type = 3;
             p.rows = {{5}};
             p.palette = {0, 0, 0};
         }),
         "palette entry 5"},
        {"palette image without palette", with([](Png& p) {
             p.type = 3;
             p.rows = {{0}};
         }),
         "without a PLTE"},
        {"odd depth", with([](Png& p) { p.depth = 4; }), "bit depth 4"},
        {"not a picture", Bytes{'G', 'I', 'F', '8', '9', 'a'}, "neither a BMP nor a PNG"},
    };
    for (const Case& c : cases) {
        try {
            kb::LoadPicture(c.file, 0);
            ADD_FAILURE() << c.title << ": no error";
        } catch (const kb::PictureError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.title << ": " << e.what();
        }
    }
}

// A BMP of w x h pixels: header fields as given, rows as stored.
Bytes Bmp(int32_t width, int32_t height, uint16_t bits, uint32_t compression, const Bytes& table, const Bytes& rows) {
    Bytes b = {'B', 'M'};
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> 8 * i));
    };
    u32(static_cast<uint32_t>(54 + table.size() + rows.size()));
    u32(0);
    u32(static_cast<uint32_t>(54 + table.size()));
    u32(40);
    u32(static_cast<uint32_t>(width));
    u32(static_cast<uint32_t>(height));
    b.insert(b.end(), {1, 0, static_cast<uint8_t>(bits), 0});
    u32(compression);
    u32(static_cast<uint32_t>(rows.size()));
    u32(2835);
    u32(2835);
    u32(static_cast<uint32_t>(table.size() / 4));
    u32(0);
    b.insert(b.end(), table.begin(), table.end());
    b.insert(b.end(), rows.begin(), rows.end());
    return b;
}

TEST(Bmp, RowsEndBottomUpAndPalettesStay) {
    // top-down 24 bits: first stored row is the top
    kb::Picture top = kb::LoadPicture(Bmp(1, -2, 24, 0, {}, {1, 2, 3, 0, 4, 5, 6, 0}), 0);
    // Stored bytes run blue, green, red, so 1, 2, 3 reads as 0x030201.
    EXPECT_EQ(PixelOf(top, 0, 0), 0x030201u);
    EXPECT_EQ(PixelOf(top, 0, 1), 0x060504u);
    // The height in the result must be positive, which marks the rows as turned to bottom-up.
    EXPECT_GT(static_cast<int32_t>(kf::LoadU32(top.dib.data() + 8)), 0);
    // 8 bits with a two-entry table, bottom-up as stored
    kb::Picture indexed = kb::LoadPicture(Bmp(2, 2, 8, 0, {0, 0, 255, 0, 0, 255, 0, 0}, {0, 1, 0, 0, 1, 0, 0, 0}), 0);
    EXPECT_EQ(BitsOf(indexed), 8);
    // The first stored row {0, 1} is the bottom one, y = 1. Its index 0 is the entry {0, 0, 255,
    // 0}, which is red.
    EXPECT_EQ(PixelOf(indexed, 0, 1), 0xFF0000u);
    EXPECT_EQ(PixelOf(indexed, 1, 1), 0x00FF00u);
    EXPECT_EQ(PixelOf(indexed, 0, 0), 0x00FF00u);
    EXPECT_EQ(kb::BitmapFile(indexed).size(), 14 + indexed.dib.size());
    EXPECT_EQ(kf::LoadU32(kb::BitmapFile(indexed).data() + 10), 14u + 40 + 8);  // the pixels follow the table

    // In the second case 4 x 4 pixels of 24 bits need 48 bytes and the file holds 20.
    struct {
        const char* title;
        Bytes file;
        const char* reason;
    } bad[] = {
        {"run-length packed", Bmp(2, 2, 8, 1, Bytes(1024, 0), Bytes(8, 0)), "compressed"},
        {"pixels missing", Bmp(4, 4, 24, 0, {}, Bytes(20, 0)), "past the end"},
        {"zero width", Bmp(0, 4, 24, 0, {}, {}), "each side"},
    };
    for (const auto& b : bad) {
        try {
            kb::LoadPicture(b.file, 0);
            ADD_FAILURE() << b.title << ": no error";
        } catch (const kb::PictureError& e) {
            EXPECT_NE(std::string(e.what()).find(b.reason), std::string::npos) << b.title << ": " << e.what();
        }
    }
}

TEST(DefaultArt, DrawnTheSameEachTimeInTheirSize) {
    kb::Picture side = kb::SidePicture(164, 339, kb::DEFAULT_ACCENT);
    EXPECT_EQ(side.dib, kb::SidePicture(164, 339, kb::DEFAULT_ACCENT).dib);
    EXPECT_NE(side.dib, kb::SidePicture(164, 339, 0x008000).dib);
    EXPECT_EQ(BitsOf(side), 8);
    // Header, 256 table entries and one byte per pixel; 164 is a multiple of four, so the rows
    // need no padding.
    EXPECT_EQ(side.dib.size(), 40u + 256 * 4 + 164 * 339);
    // the emblem's corners are the header's colour
    kb::Picture emblem = kb::HeaderPicture(48, kb::DEFAULT_ACCENT, 0xFFFFFF);
    EXPECT_EQ(PixelOf(emblem, 0, 0), 0xFFFFFFu);
    EXPECT_EQ(PixelOf(emblem, 47, 47), 0xFFFFFFu);
    EXPECT_NE(PixelOf(emblem, 24, 40), 0xFFFFFFu);
}

}  // namespace
}  // namespace kbt
