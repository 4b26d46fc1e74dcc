// The version resource of a Windows program file, for items that compare
// versions or languages before overwriting.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace kb {

struct FileVersion {
    uint32_t ms;  // dwFileVersionMS of VS_FIXEDFILEINFO
    uint32_t ls;
};

// Found by the fixed-info signature; nullopt for files without one.
std::optional<FileVersion> FindFileVersion(std::span<const uint8_t> file);
// The language id of the first entry of "\VarFileInfo\Translation".
std::optional<uint16_t> FindVersionLanguage(std::span<const uint8_t> file);

}  // namespace kb
