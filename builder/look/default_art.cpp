/*
 * Each picture is computed pixel by pixel as indexes into a 256-entry palette, from nothing but
 * its size and colours, then handed to IndexedPicture. Gradient fills the first 192 entries from
 * two end colours; the picture functions pick a shade or its lighter twin by distance from a
 * centre. HeaderPicture also fills the last 64 entries, which must happen before the palette is
 * passed on.
 */
#include "look/default_art.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kb {

namespace {

// Palette layout of both pictures: 128 shades of the gradient, then 64 of
// its lighter form, then 64 steps from the background to the edge colour.
constexpr int SHADES = 128;
constexpr int LIGHT = 128;
constexpr int EDGE = 192;
constexpr int EDGE_STEPS = 64;

// Blends the low 24 bits channel by channel, so the top byte of the result is 0; t = 0 gives a, t
// = 1 gives b. Black and white at 0.22 give 56 per channel.
uint32_t Mix(uint32_t a, uint32_t b, double t) {
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        double x = ((a >> shift) & 0xFF) * (1 - t) + ((b >> shift) & 0xFF) * t;
        out |= static_cast<uint32_t>(std::lround(std::clamp(x, 0.0, 255.0))) << shift;
    }
    return out;
}

constexpr uint32_t WHITE = 0xFFFFFF, BLACK = 0x000000;

struct Gradient {
    uint32_t from, to;
    std::vector<uint32_t> palette = std::vector<uint32_t>(256, 0);

    Gradient(uint32_t f, uint32_t t) : from(f), to(t) {
        for (int i = 0; i < SHADES; ++i) palette[i] = Mix(from, to, i / double(SHADES - 1));
        // Half as many steps as the gradient, hence i * 2, and Light() halves the shade to match:
        // shade 101 becomes entry 128 + 50 = 178, mixed from shade 100.
        for (int i = 0; i < EDGE - LIGHT; ++i) palette[LIGHT + i] = Mix(palette[i * 2], WHITE, 0.22);
    }
    // The shade index for a position 0..1 along the gradient.
    static uint8_t Shade(double t) {
        return static_cast<uint8_t>(std::clamp(std::lround(t * (SHADES - 1)), 0L, long{SHADES - 1}));
    }
    static uint8_t Light(uint8_t shade) { return static_cast<uint8_t>(LIGHT + shade / 2); }
};

}  // namespace

Picture SidePicture(uint32_t width, uint32_t height, uint32_t accent) {
    Gradient g(Mix(accent, BLACK, 0.45), Mix(accent, WHITE, 0.35));
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height);
    const double w = width, h = height;
    const double ringX = -0.25 * w, ringY = 0.9 * h, ringStep = std::max(12.0, w / 6);
    const double discX = 0.66 * w, discY = 0.2 * h, discR = 0.17 * w;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t shade = Gradient::Shade((0.8 * y / h + 0.2 * x / w));
            double ring = std::hypot(x - ringX, y - ringY) / ringStep;
            // A ring covers the first 28% of a step, so bands start at distances 2, 3, 4 and 5.
            bool light = ring > 1.5 && ring < 5.5 && std::fmod(ring, 1.0) < 0.28;
            light = light || std::hypot(x - discX, y - discY) < discR;
            pixels[static_cast<size_t>(y) * width + x] = light ? Gradient::Light(shade) : shade;
        }
    }
    return IndexedPicture(width, height, g.palette, pixels);
}

Picture HeaderPicture(uint32_t size, uint32_t accent, uint32_t background) {
    Gradient g(Mix(accent, WHITE, 0.3), Mix(accent, BLACK, 0.35));
    const uint32_t edgeColour = g.palette[SHADES / 2];
    for (int i = 0; i < EDGE_STEPS; ++i) g.palette[EDGE + i] = Mix(background, edgeColour, i / double(EDGE_STEPS));
    std::vector<uint8_t> pixels(static_cast<size_t>(size) * size);
    const double r = size / 2.0 - 0.5, c = size / 2.0;
    for (uint32_t y = 0; y < size; ++y) {
        for (uint32_t x = 0; x < size; ++x) {
            // coverage of the disc over a 4 x 4 grid inside the pixel
            int inside = 0;
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx)
                    inside += std::hypot(x + (sx + 0.5) / 4 - c, y + (sy + 0.5) / 4 - c) <= r;
            uint8_t& out = pixels[static_cast<size_t>(y) * size + x];
            if (inside < 16) {
                // No sample inside gives entry 192, the plain background; 8 of 16 give 192 + 8 *
                // 63 / 16 = 223, about half way to the edge colour.
                out = static_cast<uint8_t>(EDGE + inside * (EDGE_STEPS - 1) / 16);
                continue;
            }
            double d = std::hypot(x + 0.5 - c, y + 0.5 - c) / r;
            uint8_t shade = Gradient::Shade((y + 0.5) / size);
            bool light = (d > 0.52 && d < 0.66) || d < 0.22;
            // The mirrored shade runs against the disc's own gradient, so ring and centre stand
            // out at top and bottom.
            out = light ? Gradient::Light(static_cast<uint8_t>(SHADES - 1 - shade)) : shade;
        }
    }
    return IndexedPicture(size, size, g.palette, pixels);
}

}  // namespace kb
