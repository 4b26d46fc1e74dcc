// The pictures a package gets when it names none: drawn here, the same
// bytes on every build, in 8-bit colour so that 256-colour displays show
// them well and they pack small.
#pragma once

#include <cstdint>

#include "look/bitmap.h"

namespace kb {

constexpr uint32_t DEFAULT_ACCENT = 0x1F5A8C;  // 0x00RRGGBB: a deep blue

// The side band of the Welcome and Finish pages: a diagonal gradient of the
// accent colour with a few rings and a disc.
Picture SidePicture(uint32_t width, uint32_t height, uint32_t accent);

// The header's emblem, size x size: a shaded disc with a ring, its edge
// smoothed into background (0x00RRGGBB).
Picture HeaderPicture(uint32_t size, uint32_t accent, uint32_t background);

}  // namespace kb
