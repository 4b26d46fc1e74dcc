// A language's INI entries, registry entries and text-file edits as
// `kestra inspect` shows them: descrambled and read with the setup
// program's own entry reader. Problems go to the list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "readback/value_tree.h"
#include "package/codepage.h"

namespace kb {

// list: the chunk's payload as stored (scrambled); where names the chunk.
ValueTree EntriesTree(uint16_t kind, std::vector<uint8_t> list, CodePage& codepage, const std::string& where,
                      std::vector<std::string>& problems);

}  // namespace kb
