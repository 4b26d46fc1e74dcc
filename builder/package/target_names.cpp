/*
 * Judges install names as Windows would treat them. One check takes a single path part and returns
 * the reason it will not do, or an empty string. The other walks the items of each language, turns
 * folder and name into one lower-case key, and throws BuildError when two items that may not share
 * a target meet on the same key. Both lower ASCII letters only, so the result does not depend on
 * the locale.
 */
#include "package/target_names.h"

#include <map>

#include "base/error.h"

namespace kb {

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = Lower(c);
    return out;
}

// The folder an item lands in, as one key: targets that share a folder
// (install-dir and install-dir-flat) share it.
std::string FolderKey(const ItemDef& item) {
    uint32_t kind = item.targetKind == kf::TARGET_INSTALL_DIR_FLAT ? kf::TARGET_INSTALL_DIR : item.targetKind;
    std::string key = std::to_string(kind);
    if (kind == kf::TARGET_CUSTOM) key.append(":").append(LowerAscii(item.texts[kf::TEXT_CUSTOM_FOLDER]));
    // "|" cannot stand in a Windows name, so the folder part and the file name cannot run into
    // each other.
    return key.append("|");
}

}  // namespace

std::string WindowsNameProblem(std::string_view part) {
    for (unsigned char c : part) {
        if (c < 0x20) return "has a control character, which Windows refuses in names";
        if (std::string_view("<>:\"|?*").find(static_cast<char>(c)) != std::string_view::npos)
            return std::string("has \"").append(1, static_cast<char>(c)).append("\", which Windows refuses in names");
    }
    // This turns away "." and ".." too; an empty part passes.
    if (!part.empty() && (part.back() == '.' || part.back() == ' '))
        return "ends in a dot or blank, which Windows drops from names";
    // a device name stays the device whatever extension follows ("nul.txt")
    std::string stem = LowerAscii(part.substr(0, part.find('.')));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    // Blanks before the dot do not help: "CON .txt" is cut to "con " and then to "con".
    bool device = stem == "con" || stem == "prn" || stem == "aux" || stem == "nul";
    // Covers com1 to com9 and lpt1 to lpt9; "com0" and "com10" pass as ordinary names.
    if (stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '1' && stem[3] <= '9')
        device = true;
    if (device) return std::string("is the device ").append(stem).append(" on Windows, not a file");
    return {};
}

void CheckDistinctTargets(const Package& package) {
    for (const LanguageDef& language : package.languages) {
        std::map<std::string, const ItemDef*> seen;
        for (const ItemDef& item : language.items) {
            if (item.flags & kf::ITEM_FOLDER) continue;
            std::string name = item.texts[kf::TEXT_NAME];
            for (char& c : name)
                if (c == '/') c = '\\';
            // emplace leaves an item already under this key in place, so it->second is the earlier
            // one and the message can name its line.
            auto [it, fresh] = seen.emplace(FolderKey(item) + LowerAscii(name), &item);
            if (fresh) continue;
            const ItemDef& first = *it->second;
            if (!(first.flags & item.flags & kf::ITEM_OS_MASK)) continue;  // never on one Windows
            // a delta may rebuild the file its base item just placed there
            if (item.status == kf::STORED_PATCH || first.status == kf::STORED_PATCH) continue;
            throw BuildError(package.file.string(), item.where.line, item.where.field,
                             "installs to \"" + name + "\" as " + first.where.field + " (line " +
                                 std::to_string(first.where.line) +
                                 ") does: Windows names compare without case; give one of them another name");
        }
    }
}

}  // namespace kb
