// Files the builder writes under temporary names (outputs being staged,
// a password handed to osslsigncode) that SIGINT, SIGTERM or SIGHUP must
// not leave behind: a handler removes the registered names and lets the
// signal end the program.
#pragma once

#include <filesystem>

namespace kb {

// The slot now holding path, or -1 when the path is too long or all are
// taken. Installs the handlers on first use.
int RemoveOnSignal(const std::filesystem::path& path);
// Forgets the name in slot (-1: nothing).
void KeepOnSignal(int slot);

}  // namespace kb
