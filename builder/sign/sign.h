// Authenticode signatures through osslsigncode: the setup file as the last
// step of a build (or of kestra sign), the uninstaller image before it is
// packed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "package/package.h"

namespace kb {

// Run by full path, never through a shell or PATH.
inline constexpr const char* OSSLSIGNCODE = "/usr/bin/osslsigncode";

// Signs the program in into out (which osslsigncode creates). shown names
// the file in messages. A password travels in a file of its own (mode
// 0600, in a private temporary folder, removed afterwards), never on a
// command line. Throws BuildError with osslsigncode's own words.
void SignFile(const SignDef& sign, const std::filesystem::path& in, const std::filesystem::path& out,
              const std::string& shown, const std::filesystem::path& program = OSSLSIGNCODE);

// Whether a Windows program already carries a certificate table.
bool HasSignature(std::span<const uint8_t> image);

// Signs the uninstaller image the package packs (an image that is already
// signed stays as it is) and puts the tail behind it in step.
void SignUninstaller(Package& package, const std::filesystem::path& program = OSSLSIGNCODE);

}  // namespace kb
