/*
 * Splits a text into its '#' pairs and, by the kind of text, either demands that each pair names
 * an entry of kf::VARIABLE_NAMES or refuses the pairs that do. CheckVariables picks the rule and
 * CheckLinkTargets applies the expanded one to link targets; both rest on Tokens for the pairing
 * and KnownVariable for the lookup. A broken rule leaves through source.Fail with the line and
 * field of where, so the first one found ends the check. No state is kept between calls.
 */
#include "package/folder_variables.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

namespace kb {

namespace {

// The cast keeps bytes above 127 from reaching tolower as negative values, which is undefined
// behaviour.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool SameNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

bool StartsNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && SameNoCase(text.substr(0, prefix.size()), prefix);
}

// The '#' pairs of text in the order the setup program's expansion meets
// them: from a '#' to the next one, then on behind it.
struct Token {
    size_t at;
    std::string_view name;  // between the two signs
};

// A closing sign never opens the next pair: "#a#b#c#" gives a and c, while b is plain text. "##"
// gives an empty name, and a last '#' without a partner is ignored. The names are views into text,
// which must outlive them.
std::vector<Token> Tokens(std::string_view text) {
    std::vector<Token> tokens;
    for (size_t open = text.find('#'); open != std::string_view::npos;) {
        size_t close = text.find('#', open + 1);
        if (close == std::string_view::npos) break;
        tokens.push_back({open, text.substr(open + 1, close - open - 1)});
        open = text.find('#', close + 1);
    }
    return tokens;
}

// Returns the table's own spelling, not the caller's. Only case is forgiven here; blanks count.
std::optional<std::string_view> KnownVariable(std::string_view name) {
    for (const char* known : kf::VARIABLE_NAMES)
        if (SameNoCase(name, known)) return std::string_view(known);
    return std::nullopt;
}

// Edits between a and b, case and blanks aside, for a "did you mean".
size_t Distance(std::string_view a, std::string_view b) {
    std::string x, y;
    for (char c : a)
        if (c != ' ') x += Lower(c);
    for (char c : b)
        if (c != ' ') y += Lower(c);
    // One row of the edit distance table: after round i, row[j] is the distance from the first i
    // characters of x to the first j of y. "StartMenu" and "Start Menu" are 0 apart, since blanks
    // were dropped.
    std::vector<size_t> row(y.size() + 1);
    for (size_t j = 0; j <= y.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= x.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= y.size(); ++j) {
            // The old row[j] is the next column's diagonal, so it is saved before being
            // overwritten.
            size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[y.size()];
}

std::string Quoted(std::string_view name) { return "\"#" + std::string(name) + "#\""; }

std::string VariableList() {
    std::string list;
    for (const char* known : kf::VARIABLE_NAMES) list += (list.empty() ? "#" : ", #") + std::string(known) + "#";
    return list;
}

[[noreturn]] void Unknown(const Source& source, const Where& where, std::string_view name) {
    if (name.empty()) source.Fail(where.line, where.field, "\"##\" names no variable: the setup program would drop it");
    // the nearest name within two edits, else one that begins with the name
    std::string_view closest;
    // One more than the two edits allowed; the strict comparison below lets the earlier name win a
    // tie.
    size_t best = 3;
    for (const char* known : kf::VARIABLE_NAMES) {
        size_t d = Distance(name, known);
        if (d < best) best = d, closest = known;
    }
    // Runs only while nothing is close enough; under three characters a beginning would fit too
    // many names.
    for (const char* known : kf::VARIABLE_NAMES)
        if (closest.empty() && name.size() >= 3 && StartsNoCase(known, name)) closest = known;
    std::string reason = "unknown folder variable " + Quoted(name);
    if (!closest.empty()) reason += " (did you mean " + Quoted(closest) + "?)";
    reason += ": the setup program would put nothing in its place";
    if (closest.empty()) reason += "; the variables are " + VariableList();
    source.Fail(where.line, where.field, reason);
}

void CheckExpanded(const Source& source, const Where& where, std::string_view text) {
    for (const Token& t : Tokens(text))
        if (!KnownVariable(t.name)) Unknown(source, where, t.name);
}

// Pairs that name no variable pass, so ordinary text such as "C# and F#" is accepted.
void CheckLiteral(const Source& source, const Where& where, std::string_view text, const std::string& place) {
    for (const Token& t : Tokens(text))
        if (std::optional<std::string_view> known = KnownVariable(t.name))
            source.Fail(where.line, where.field,
                        "folder variables such as " + Quoted(*known) + " are not expanded " + place +
                            "; the text would be used as it stands");
}

constexpr std::string_view MENU_PREFIXES[] = {"#Start Menu#", "#Desktop#"};
constexpr std::string_view MENU_WHOLE[] = {"#Startup#", "#QuickLaunch#"};

void CheckMenuFolder(const Source& source, const Where& where, std::string_view text) {
    // Whole names come first: "#startup#" returns here, "#Startup#\Tools" fails, and the rest
    // falls through to the prefixes.
    for (std::string_view whole : MENU_WHOLE) {
        if (SameNoCase(text, whole)) return;
        if (StartsNoCase(text, whole))
            source.Fail(where.line, where.field,
                        "\"" + std::string(whole) + "\" takes no subfolder: \"" + std::string(text) +
                            "\" would be a folder of that name in the Programs menu");
    }
    for (std::string_view prefix : MENU_PREFIXES)
        if (StartsNoCase(text, prefix))
            return CheckLiteral(source, where, text.substr(prefix.size()), "in a shortcut's subfolder");
    // Here any pair is refused, known or not; a single '#', as in "C# Tools", makes no pair and
    // passes.
    std::vector<Token> tokens = Tokens(text);
    if (tokens.empty()) return;
    source.Fail(where.line, where.field,
                "\"" + std::string(text) + "\": a shortcut folder starts with \"#Start Menu#\" or \"#Desktop#\", " +
                    "is \"#Startup#\" or \"#QuickLaunch#\", or names a Programs subfolder, where " +
                    Quoted(tokens.front().name) + " is not expanded");
}

}  // namespace

void CheckLinkTargets(const Source& source, const Where& where, std::string_view text) {
    constexpr std::string_view OPEN = "<link=";
    for (size_t at = 0; at + OPEN.size() <= text.size(); ++at) {
        if (!StartsNoCase(text.substr(at), OPEN)) continue;
        size_t from = at + OPEN.size();
        // Without a '>' the count is huge and substr cuts it at the end of text, so an unclosed
        // tag is checked to the end.
        CheckExpanded(source, where, text.substr(from, text.find('>', from) - from));
    }
}

bool HasVariables(std::string_view text) { return !Tokens(text).empty(); }

void CheckVariables(const Source& source, const Where& where, std::string_view text, VariableText kind) {
    switch (kind) {
    case VariableText::InstallDir:
        // Accepted only as the whole text; with anything added it is checked like other expanded
        // text.
        if (SameNoCase(text, "#parent#")) return;
        return CheckExpanded(source, where, text);
    case VariableText::Expanded: return CheckExpanded(source, where, text);
    case VariableText::MenuFolder: return CheckMenuFolder(source, where, text);
    case VariableText::Literal: return CheckLiteral(source, where, text, "here");
    }
}

}  // namespace kb
