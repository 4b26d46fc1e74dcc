// What Windows makes of the names an item is installed under: names it
// refuses or reads as something else, and targets that are one file.
#pragma once

#include <string>
#include <string_view>

#include "package/package.h"

namespace kb {

// Why Windows refuses or misreads one part of a path (a device name such as
// CON or nul.txt, a character it forbids, a trailing dot or blank); empty
// when the part is a sound file or folder name.
std::string WindowsNameProblem(std::string_view part);

// Throws for two items of one language that install to the same file as
// Windows compares names (without case, "/" as "\"), naming both lines.
// Items for Windows versions that exclude each other may share a target,
// and so may a delta and its base.
void CheckDistinctTargets(const Package& package);

}  // namespace kb
