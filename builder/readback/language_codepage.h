// Which Windows code page a language's texts are written in, for showing
// them (inspect) and naming files after them (extract) in UTF-8.
#pragma once

#include <cstdint>
#include <string>

#include "setupdata/records.h"

namespace kb {

// The record's own field (LANG_CODE_PAGE); for a file without it, the code
// page of a known language whose name the record carries ("Polski" is
// Polish, so 1250); else 1252. from says which: "record", "name", "default".
// A record that did not parse (raw null) gets the default.
int LanguageCodePage(const LanguageRecord& record, std::string& from);

}  // namespace kb
