// The setup file's identity as Windows shows it: the version resource and
// icon the builder writes into the setup program's image, its time stamp,
// and the checksum of the finished file.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "pack/packer.h"
#include "package/package.h"

namespace kb {

// The language of the version resource and of its one string table: U.S.
// English, texts in UTF-16 (code page 1200), as most programs have it.
constexpr uint16_t VERSION_LANGUAGE = 0x0409;
constexpr uint16_t VERSION_CODEPAGE = 1200;

// A VS_VERSIONINFO: the fixed file info with numbers as file and product
// version, and the texts (name, UTF-8 value) in one string table.
std::vector<uint8_t> VersionResource(const std::array<uint16_t, 4>& numbers,
                                     const std::vector<std::pair<std::string, std::string>>& texts);

// The texts of the package's version resource: product name, version,
// company, description, copyright and the setup file's own name.
std::vector<std::pair<std::string, std::string>> VersionTexts(const Package& package, const std::string& fileName);

// Writes the package's version resource, and its icon in place of the
// program's icon 800, into image (the setup program read from stub); with
// a time stamp, also the image's and the resource directory's. An image
// without resources is left as it is, unless the package gives an icon.
// Throws BuildError naming the stub, or the icon when it makes the image
// too large for the start marker's window.
void WriteIdentity(std::vector<uint8_t>& image, const Package& package, const std::string& fileName,
                   std::optional<uint32_t> timeStamp, const std::filesystem::path& stub);

// A setup program image with a checksum gets the checksum of the whole
// setup file: head (beginning with the image) and the first dataSize bytes
// of spool behind it.
void SetFileChecksum(ByteWriter& head, DataSpool& spool, uint64_t dataSize);

}  // namespace kb
