// Writers of the records the setup program parses: each lays its record out
// field by field in the order ParseSettings, ParseLanguage and
// ParseItemList (setup/setupdata/records.cpp) read it; the picture, screen
// size, title font and preview payloads as the loader and the wizard read them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "package/package.h"

namespace kb {

std::vector<uint8_t> WriteSettings(const SettingsDef& settings);
std::vector<uint8_t> WriteLanguage(const LanguageDef& language);
std::vector<uint8_t> WritePictureTable(const std::vector<std::vector<uint8_t>>& pictures);
std::vector<uint8_t> WriteScreenSizes(const BackdropDef& backdrop);
std::vector<uint8_t> WriteTitleFont(const BackdropDef& backdrop);
std::vector<uint8_t> WritePreviewRequest(uint16_t pageType, uint16_t language);
// Throws BuildError naming file and the item when a record outgrows its
// u16 size field.
std::vector<uint8_t> WriteItemList(const std::vector<ItemDef>& items, const std::string& file);

}  // namespace kb
