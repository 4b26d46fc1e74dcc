// Why a file the builder reads cannot be read, in the user's words.
#pragma once

#include <filesystem>
#include <string>

namespace kb {

// Empty when path is a regular file that opens for reading; otherwise the
// reason, to stand before ": PATH": "no such file", "a folder, not a
// file", "not a regular file (a FIFO, device or socket)", or "cannot read
// it (REASON)" with the system's reason.
std::string FileProblem(const std::filesystem::path& path);

}  // namespace kb
