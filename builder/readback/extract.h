// `kestra extract`: unpacks the files of one language of a setup file into
// a folder tree, as they would be installed relative to the install folder,
// checking every size and checksum on the way.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace kb {

struct ExtractOptions {
    std::filesystem::path setup;
    std::filesystem::path dir;  // empty: the setup file's name without .exe, in the current folder
    std::string language;       // an index or a language name; empty: the first language
    bool list = false;          // check and list the items, write nothing
    bool force = false;         // write into a folder that is not empty
};

struct ExtractedItem {
    std::string target;  // the path under the folder, "/"-separated
    uint64_t size = 0;
    std::string status;  // "ok", "folder", "not stored ...", or what is wrong
    bool sound = true;
};

struct Extraction {
    std::filesystem::path dir;
    std::vector<ExtractedItem> items;
    std::vector<std::string> problems;  // each names the item or file it concerns
};

// Throws BuildError when the setup file cannot be read at all, the language
// is unknown, or the folder may not be written; damage inside the file is
// reported in problems and everything sound is still extracted.
Extraction ExtractSetup(const ExtractOptions& options);

// Prints the items (target, size, status); returns 0 when all are sound.
int PrintExtraction(const Extraction& extraction, std::ostream& out);

// The "/"-separated path an item's name may take under the folder: Windows
// separators turned into "/", and refused (empty, with why set) when a
// component is empty, "." or "..", holds a drive or stream ':', a control
// character or a character Windows forbids, ends in a dot or blank, or is a
// device name (CON, NUL.txt, COM1 ...).
std::string CheckedRelativePath(std::string_view name, std::string& why);

}  // namespace kb
