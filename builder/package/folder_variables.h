// The folder variables of a description's texts ("#InstallDir#\\app.ini"),
// checked by name while it is read: the setup program puts nothing in the
// place of a '#' pair that names no variable, so a misspelt one would
// quietly become a wrong path on the user's machine.
#pragma once

#include <string>
#include <string_view>

#include "package/toml_table.h"

namespace kb {

enum class VariableText {
    Expanded,    // expanded by the setup program: every '#' pair names a variable
    InstallDir,  // the same, or the whole text "#parent#"
    MenuFolder,  // a shortcut folder: "#Start Menu#..." or "#Desktop#...", "#Startup#", "#QuickLaunch#",
                 // or a Programs subfolder; nothing else is expanded
    Literal,     // not expanded: a variable's name there is a mistake
};

// Throws BuildError at where when text breaks the rules of its kind.
void CheckVariables(const Source& source, const Where& where, std::string_view text, VariableText kind);

// The same for the targets of a wizard text's <link=TARGET> tags, which
// the setup program expands when the link is followed.
void CheckLinkTargets(const Source& source, const Where& where, std::string_view text);

// Whether text holds a '#' pair, as the setup program finds them.
bool HasVariables(std::string_view text);

}  // namespace kb
