// Writing a complete setup file: program image, start marker, chunks,
// EndMarker, file data, and the data volumes beside it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "package/package.h"

namespace kb {

// A setup file that shows one page and installs nothing.
struct PreviewRequest {
    uint16_t pageType = 0;
    uint16_t language = 0;  // index into the package's languages
};

struct BuildOptions {
    std::filesystem::path output;
    std::filesystem::path image;  // the setup program
    unsigned jobs = 0;            // 0: one per core
    bool quiet = false;
    // With a preview the file carries no file data: nothing is packed, the
    // items keep their sizes for the Destination page, no volumes are written.
    std::optional<PreviewRequest> preview;
};

struct BuildSummary {
    uint64_t setupSize = 0;
    uint64_t dataSize = 0;  // packed data over all volumes, download volumes included
    uint64_t inputSize = 0;
    int volumes = 0;
    int downloadVolumes = 0;
    int storedFiles = 0;
};

// Writes the setup file (and volumes) for a loaded package; on any error
// nothing is left at the output paths. Throws BuildError.
BuildSummary BuildSetup(Package& package, const BuildOptions& options);

// "PAGE[:LANGUAGE]": a page by name or type and a language by id (the first
// language when left out). Empty when it names a page and language of the
// package; otherwise why not.
std::string ParsePreview(const Package& package, std::string_view argument, PreviewRequest* out);

}  // namespace kb
