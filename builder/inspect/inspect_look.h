// The look of a setup file as `kestra inspect` shows it: page layouts and
// their controls, the picture table, the backdrop's screen sizes, title
// font and the preview request. Each function adds its problems to the list.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "inspect/doc.h"
#include "setupdata/records.h"

namespace kb {

// pictures: the PictureTable's count, or -1 when the file has none.
Doc LayoutsDoc(const SetupSettings& settings, int64_t pictures, std::vector<std::string>& problems);
// Every picture's size and depth; a picture that does not fit the table is a problem.
Doc PicturesDoc(std::span<const uint8_t> table, const std::string& where, std::vector<std::string>& problems);
Doc ScreenSizesDoc(std::span<const uint8_t> list, const std::string& where, std::vector<std::string>& problems);
Doc TitleFontDoc(std::span<const uint8_t> font, const std::string& where, std::vector<std::string>& problems);

}  // namespace kb
