// Writers of a language's INI entries, registry entries and text-file
// edits: each list laid out as NextIniEntry, NextRegistryEntry and
// NextTextEdit (setup/setupdata/entry_lists.cpp) read it, then scrambled
// with the key of its chunk kind.
#pragma once

#include <cstdint>
#include <vector>

#include "package/package.h"

namespace kb {

std::vector<uint8_t> WriteIniEntries(const std::vector<IniEntryDef>& entries);
std::vector<uint8_t> WriteRegistryEntries(const std::vector<RegistryEntryDef>& entries);
std::vector<uint8_t> WriteTextEdits(const std::vector<TextEditDef>& edits);

}  // namespace kb
