// The look of a setup file as `kestra inspect` shows it: page layouts and
// their controls, the picture table, the backdrop's screen sizes, title
// font and the preview request. Each function adds its problems to the list.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "readback/value_tree.h"
#include "setupdata/records.h"

namespace kb {

// pictures: the PictureTable's count, or -1 when the file has none.
ValueTree LayoutsTree(const SetupSettings& settings, int64_t pictures, std::vector<std::string>& problems);
// Every picture's size and depth; a picture that does not fit the table is a problem.
ValueTree PicturesTree(std::span<const uint8_t> table, const std::string& where, std::vector<std::string>& problems);
ValueTree ScreenSizesTree(std::span<const uint8_t> list, const std::string& where, std::vector<std::string>& problems);
ValueTree TitleFontTree(std::span<const uint8_t> font, const std::string& where, std::vector<std::string>& problems);

}  // namespace kb
