/*
 * Decodes a PNG held in memory into palette indexes or RGBA bytes. DecodePng checks the signature,
 * has ReadChunks gather header, palette, transparency and packed data, and derives the row sizes
 * from them; InflateRows then unpacks and unfilters the rows, and IndexedPixels or RgbaPixels
 * turns them into the image. The later steps lean on what ReadHeader has refused, such as 16-bit
 * channels, interlacing and oversized sides. Problems are thrown as PictureError, so no partial
 * image is returned.
 */
#include "look/png.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kb {

namespace {

constexpr uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Also bounds memory and arithmetic: the largest RGBA image unpacks to (8192 * 4 + 1) * 8192
// bytes, about 268 million, which fits in 32 bits.
constexpr uint32_t LARGEST_SIDE = 8192;  // beyond any wizard or screen of the time

enum ColourType : uint8_t { GREY = 0, RGB = 2, PALETTE = 3, GREY_ALPHA = 4, RGBA = 6 };

// PNG stores numbers with the high byte first. The bytes are widened before the shift, since a
// first byte of 0x80 or more would overflow a signed int.
uint32_t BigU32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

// Predicts a byte from its left (a), upper (b) and upper left (c) neighbours, taking the one
// nearest to a + b - c. For 10, 20 and 12 the estimate is 18 and the result 20. Ties go to a, then
// b; the encoder used the same order, so changing it would corrupt pixels.
int Paeth(int a, int b, int c) {
    int p = a + b - c;
    int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

// Reverses the per-row filters in place; rows are 1 + rowBytes long.
void Unfilter(std::vector<uint8_t>& data, uint32_t rows, size_t rowBytes, size_t pixelBytes) {
    // Stands in for the row above the first one, which the format defines as zeros.
    std::vector<uint8_t> zero(rowBytes, 0);
    for (uint32_t y = 0; y < rows; ++y) {
        uint8_t* row = data.data() + y * (rowBytes + 1);
        // One row back is rowBytes + 1, and skipping that row's filter byte adds 1 again, so the
        // distance is rowBytes.
        const uint8_t* above = y ? row - rowBytes : zero.data();
        uint8_t filter = row[0];
        uint8_t* p = row + 1;
        for (size_t i = 0; i < rowBytes; ++i) {
            // Reads bytes this loop has already restored, so the work must go left to right and
            // top to bottom. Bytes of the first pixel have no left neighbour and use 0.
            int left = i >= pixelBytes ? p[i - pixelBytes] : 0;
            int upLeft = i >= pixelBytes ? above[i - pixelBytes] : 0;
            int add;
            switch (filter) {
            case 0: add = 0; break;
            case 1: add = left; break;
            case 2: add = above[i]; break;
            // The sum is formed as int: 200 and 100 average to 150, where a sum cut to 8 bits
            // would give 22.
            case 3: add = (left + above[i]) / 2; break;
            case 4: add = Paeth(left, above[i], upLeft); break;
            default:
                throw PictureError("row " + std::to_string(y) + " has an unknown filter " + std::to_string(filter));
            }
            // The addition wraps modulo 256 by design, as the encoder's subtraction did.
            p[i] = static_cast<uint8_t>(p[i] + add);
        }
    }
}

// Grey and palette images fall through to 1.
int Channels(uint8_t type) { return type == RGB ? 3 : type == GREY_ALPHA ? 2 : type == RGBA ? 4 : 1; }

// What the chunks of a PNG file say, before its pixels are decoded.
struct PngChunks {
    uint32_t width = 0, height = 0;
    uint8_t depth = 0, type = 0;
    std::vector<uint8_t> packed;  // the IDAT contents, joined
    std::vector<uint32_t> palette;
    std::vector<uint8_t> alphas;          // tRNS of a palette image
    // -1 stands for no key; as it equals no byte value, pixel comparisons need no separate test.
    int keyR = -1, keyG = -1, keyB = -1;  // tRNS of a grey or RGB image: the transparent colour
};

// IHDR: the size, bit depth and colour type, refused unless this reader takes them.
void ReadHeader(const uint8_t* data, uint32_t length, PngChunks& png) {
    if (length != 13) throw PictureError("the IHDR chunk is not 13 bytes");
    png.width = BigU32(data);
    png.height = BigU32(data + 4);
    png.depth = data[8];
    png.type = data[9];
    const uint8_t depth = png.depth, type = png.type;
    if (png.width == 0 || png.height == 0 || png.width > LARGEST_SIDE || png.height > LARGEST_SIDE)
        throw PictureError("the image is " + std::to_string(png.width) + " x " + std::to_string(png.height) +
                           " pixels; each side must be 1 to " + std::to_string(LARGEST_SIDE));
    if (data[10] != 0 || data[11] != 0) throw PictureError("unknown compression or filter method");
    if (data[12] != 0)
        throw PictureError("interlaced PNG images are not supported; save the picture without interlacing");
    bool lowDepth = depth == 1 || depth == 2 || depth == 4;
    bool known = type == GREY || type == RGB || type == PALETTE || type == GREY_ALPHA || type == RGBA;
    if (!known) throw PictureError("unknown colour type " + std::to_string(type));
    if (depth == 16)
        throw PictureError("16 bits per channel are not supported; save the picture with 8 bits per channel");
    // Depths below 8 pass just for grey and palette images, which lets RgbaPixels count one byte
    // per channel.
    if (!(depth == 8 || (lowDepth && (type == GREY || type == PALETTE))))
        throw PictureError("bit depth " + std::to_string(depth) + " does not go with colour type " +
                           std::to_string(type));
}

// Every chunk up to IEND, each checked against its CRC; unknown ancillary
// chunks are skipped.
PngChunks ReadChunks(std::span<const uint8_t> bytes) {
    PngChunks png;
    bool haveHeader = false, haveEnd = false;
    size_t pos = sizeof SIGNATURE;
    while (!haveEnd) {
        // 12 bytes are the length, the name and the CRC around a chunk's data. pos starts behind
        // the signature, whose presence DecodePng has checked, and stays within the file, so the
        // subtraction cannot wrap.
        if (bytes.size() - pos < 12) throw PictureError("the file ends before its IEND chunk");
        uint32_t length = BigU32(&bytes[pos]);
        // Compared by subtraction, so that a huge length cannot overflow a sum; the read of the
        // CRC below depends on this test.
        if (length > bytes.size() - pos - 12) throw PictureError("a chunk runs past the end of the file");
        const uint8_t* kind = &bytes[pos + 4];
        const uint8_t* data = kind + 4;
        // The CRC covers the four name bytes and the data but not the length field.
        uint32_t crc = static_cast<uint32_t>(crc32(0, kind, length + 4));
        if (crc != BigU32(data + length))
            throw PictureError("the chunk " + std::string(reinterpret_cast<const char*>(kind), 4) +
                               " is damaged (its CRC does not match)");
        std::string name(reinterpret_cast<const char*>(kind), 4);
        // Moves on before the chunk is handled; kind and data still point into the current one.
        pos += 12 + length;
        if (name == "IHDR") {
            ReadHeader(data, length, png);
            haveHeader = true;
        } else if (!haveHeader) {
            throw PictureError("the file does not start with an IHDR chunk");
        } else if (name == "PLTE") {
            if (length % 3 || length == 0 || length > 768) throw PictureError("the palette is damaged");
            for (uint32_t i = 0; i < length; i += 3)
                png.palette.push_back(0xFF000000u | uint32_t{data[i]} << 16 | uint32_t{data[i + 1]} << 8 | data[i + 2]);
        } else if (name == "tRNS") {
            if (png.type == PALETTE) {
                png.alphas.assign(data, data + length);
            } else if (png.type == GREY && length == 2) {
                // The file holds 16 bits per sample. With at most 8 bits per channel accepted, the
                // value sits in the low byte, the second of each pair.
                png.keyR = png.keyG = png.keyB = data[1];
            } else if (png.type == RGB && length == 6) {
                png.keyR = data[1];
                png.keyG = data[3];
                png.keyB = data[5];
            }
        } else if (name == "IDAT") {
            // The compressed stream may be cut at any byte across several IDAT chunks, so the
            // pieces are joined before inflating.
            png.packed.insert(png.packed.end(), data, data + length);
        } else if (name == "IEND") {
            haveEnd = true;
        } else if (!(name[0] & 0x20)) {
            throw PictureError("unknown critical chunk " + name);
        }
    }
    if (png.type == PALETTE && png.palette.empty()) throw PictureError("a palette image without a PLTE chunk");
    return png;
}

// The image data inflated and unfiltered: per row a filter byte, then rowBytes.
std::vector<uint8_t> InflateRows(const PngChunks& png, size_t rowBytes, size_t pixelBytes) {
    // The exact size is known beforehand: 100 x 50 pixels in RGB make 50 rows of 301 bytes, 15050
    // in all. A result of any other length is refused, which also catches a file without image
    // data.
    std::vector<uint8_t> raw((rowBytes + 1) * png.height);
    uLongf produced = static_cast<uLongf>(raw.size());
    int rc = uncompress(raw.data(), &produced, png.packed.data(), static_cast<uLong>(png.packed.size()));
    // A full buffer together with Z_BUF_ERROR means that more output was waiting, which tells too
    // much data from too little.
    if (rc != Z_OK || produced != raw.size())
        throw PictureError(rc == Z_BUF_ERROR && produced == raw.size() ? "the image data is longer than the image"
                                                                       : "the image data is damaged or too short");
    Unfilter(raw, png.height, rowBytes, pixelBytes);
    return raw;
}

// A grey or palette image as palette indexes: grey levels become a palette,
// the tRNS alphas go into the palette entries.
void IndexedPixels(const PngChunks& png, const std::vector<uint8_t>& raw, size_t rowBytes, Image& image) {
    const uint8_t depth = png.depth;
    image.indexed = true;
    if (png.type == GREY) {
        int levels = 1 << depth;
        for (int i = 0; i < levels; ++i) {
            // Spreads the levels over 0 to 255: 2 bits give 0, 85, 170 and 255. The index equals
            // the stored sample, so pixels need no conversion.
            uint32_t v = static_cast<uint32_t>(i * 255 / (levels - 1));
            bool clear = png.keyR >= 0 && (png.keyR & (levels - 1)) == i;
            image.palette.push_back((clear ? 0u : 0xFF000000u) | v << 16 | v << 8 | v);
        }
    } else {
        image.palette = png.palette;
        // The list of alphas may be shorter than the palette; entries past its end keep the full
        // alpha set when the palette was read.
        for (size_t i = 0; i < png.alphas.size() && i < png.palette.size(); ++i)
            image.palette[i] = (image.palette[i] & 0xFFFFFF) | uint32_t{png.alphas[i]} << 24;
    }
    image.pixels.resize(static_cast<size_t>(image.width) * image.height);
    for (uint32_t y = 0; y < image.height; ++y) {
        const uint8_t* row = raw.data() + y * (rowBytes + 1) + 1;
        for (uint32_t x = 0; x < image.width; ++x) {
            size_t bit = static_cast<size_t>(x) * depth;
            // Samples are packed from the high bits down. At depth 2, pixel 5 starts at bit 10, so
            // byte 1 is shifted right by 8 - 2 - 2 = 4 and masked with 3; at depth 8 the shift is
            // 0.
            uint8_t v = static_cast<uint8_t>((row[bit / 8] >> (8 - depth - bit % 8)) & ((1 << depth) - 1));
            // Can happen for palette images alone, since a grey palette has an entry for every
            // value of its depth.
            if (v >= image.palette.size())
                throw PictureError("a pixel names palette entry " + std::to_string(v) + " of " +
                                   std::to_string(image.palette.size()));
            image.pixels[static_cast<size_t>(y) * image.width + x] = v;
        }
    }
}

// An RGB, RGBA or grey-with-alpha image as RGBA; an RGB image's key colour
// becomes transparent.
void RgbaPixels(const PngChunks& png, const std::vector<uint8_t>& raw, size_t rowBytes, Image& image) {
    const uint8_t type = png.type;
    const int channels = Channels(type);
    image.pixels.resize(static_cast<size_t>(image.width) * image.height * 4);
    for (uint32_t y = 0; y < image.height; ++y) {
        const uint8_t* row = raw.data() + y * (rowBytes + 1) + 1;
        for (uint32_t x = 0; x < image.width; ++x) {
            const uint8_t* p = row + static_cast<size_t>(x) * channels;
            uint8_t* out = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 4];
            if (type == RGB || type == RGBA) {
                out[0] = p[0];
                out[1] = p[1];
                out[2] = p[2];
                // Without a tRNS chunk the keys are -1, no pixel matches and the image is opaque.
                out[3] = type == RGBA ? p[3] : (p[0] == png.keyR && p[1] == png.keyG && p[2] == png.keyB ? 0 : 255);
            } else {
                out[0] = out[1] = out[2] = p[0];
                out[3] = p[1];
            }
        }
    }
}

}  // namespace

bool IsPng(std::span<const uint8_t> bytes) {
    return bytes.size() >= sizeof SIGNATURE && std::memcmp(bytes.data(), SIGNATURE, sizeof SIGNATURE) == 0;
}

Image DecodePng(std::span<const uint8_t> bytes) {
    if (!IsPng(bytes)) throw PictureError("not a PNG file");
    PngChunks png = ReadChunks(bytes);
    const int channels = Channels(png.type);
    // The filters look back by whole bytes, at least 1, even where several pixels share a byte.
    const size_t pixelBytes = std::max<size_t>(1, channels * png.depth / 8);
    // Rows are padded to a whole byte: 10 pixels of 1 bit take (10 + 7) / 8 = 2 bytes.
    const size_t rowBytes = (static_cast<size_t>(png.width) * channels * png.depth + 7) / 8;
    std::vector<uint8_t> raw = InflateRows(png, rowBytes, pixelBytes);

    Image image;
    image.width = png.width;
    image.height = png.height;
    if (png.type == PALETTE || png.type == GREY) IndexedPixels(png, raw, rowBytes, image);
    else RgbaPixels(png, raw, rowBytes, image);
    return image;
}

}  // namespace kb
