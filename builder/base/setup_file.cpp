/*
 * Works out where setup data goes: the marker's offset behind an image, whether an image can take
 * it, where the manifest's level text lies, and what the data volumes are called.
 */
#include "base/setup_file.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "base/names.h"

namespace kb {

namespace {

// The marker must end within the window, so its own size comes off.
constexpr uint64_t LARGEST_IMAGE = kf::MARKER_WINDOW_END - kf::MARKER_SIZE;

}  // namespace

// An image shorter than MARKER_SCAN_FROM leaves a gap before the marker.
uint64_t MarkerOffset(uint64_t imageSize) { return std::max<uint64_t>(imageSize, kf::MARKER_SCAN_FROM); }

std::string ImageProblem(std::span<const uint8_t> image) {
    auto at = std::search(image.begin(), image.end(), std::begin(MARKER_BYTES), std::end(MARKER_BYTES));
    if (at != image.end())
        return "the image holds the start marker bytes at offset " + Hex(static_cast<uint64_t>(at - image.begin())) +
               "; the setup data would not be found behind it";
    if (MarkerOffset(image.size()) > LARGEST_IMAGE)
        return "the image is " + std::to_string(image.size()) + " bytes; the start marker must lie within the first " +
               std::to_string(kf::MARKER_WINDOW_END) + " bytes, so an image takes at most " +
               std::to_string(LARGEST_IMAGE);
    return {};
}

size_t ExecutionLevelAt(std::span<const uint8_t> image) {
    // LEVEL_ADMIN is searched through the whole image first, so it wins even where LEVEL_USER
    // comes earlier.
    for (std::string_view level : {LEVEL_ADMIN, LEVEL_USER}) {
        auto at = std::search(image.begin(), image.end(), level.begin(), level.end());
        if (at != image.end()) return static_cast<size_t>(at - image.begin());
    }
    return std::string_view::npos;
}

std::filesystem::path VolumePath(const std::filesystem::path& setup, int volume) {
    char extension[16];
    // Setup.exe gives Setup.D01 for volume 1 and Setup.D100 for volume 100.
    std::snprintf(extension, sizeof extension, ".D%02d", volume);
    std::filesystem::path path = setup;
    path.replace_extension(extension);
    return path;
}

}  // namespace kb
