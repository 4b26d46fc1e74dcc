// Where the parts of a setup file go, as the writer lays them out, the
// description reader checks an uninstaller image against and the inspector
// finds them: the start marker behind the program image, the data volumes
// beside the setup file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "kestra_format.h"

namespace kb {

// The start marker as it lies in the file.
inline constexpr uint8_t MARKER_BYTES[kf::MARKER_SIZE] = {
    kf::MARKER_HEAD & 0xFF,        kf::MARKER_HEAD >> 8,           kf::MARKER_TAIL & 0xFF,
    (kf::MARKER_TAIL >> 8) & 0xFF, (kf::MARKER_TAIL >> 16) & 0xFF, kf::MARKER_TAIL >> 24,
};

// Where the start marker goes behind an image of this size.
uint64_t MarkerOffset(uint64_t imageSize);
// Empty when the image can carry setup data; otherwise why it cannot.
std::string ImageProblem(std::span<const uint8_t> image);

// The execution level in the setup program's manifest, as the program is
// built (administrators) and as the builder sets it for a per-user package:
// of one length, so that the manifest keeps its size and place.
inline constexpr std::string_view LEVEL_ADMIN = R"(level="requireAdministrator" uiAccess="false")";
inline constexpr std::string_view LEVEL_USER = R"(level="asInvoker"            uiAccess="false")";
static_assert(LEVEL_ADMIN.size() == LEVEL_USER.size());

// The assembly name in the setup program's manifest, its mark among other
// programs (the uninstaller's manifest names Kestra.Uninstall).
inline constexpr std::string_view SETUP_ASSEMBLY = R"(name="Kestra.Setup")";

// Where the image's manifest states its execution level; npos when it has none.
size_t ExecutionLevelAt(std::span<const uint8_t> image);

// NAME.Dnn beside the setup file, for volume n >= 1.
std::filesystem::path VolumePath(const std::filesystem::path& setup, int volume);

}  // namespace kb
