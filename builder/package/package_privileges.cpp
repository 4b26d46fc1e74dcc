// Which packages need administrators, and the refusal of what a per-user
// package cannot do.
#include <algorithm>
#include <cctype>

#include "package/package_load.h"

namespace kb {

namespace {

// Folder variables that name places of the whole machine.
constexpr std::string_view MACHINE_FOLDERS[] = {"#Program Files#", "#CommonFiles#",     "#Windows#",
                                                "#System#",        "#AllUsersAppData#", "#AllUsersDir#"};

}  // namespace

// Finds a machine-wide folder variable anywhere in the path, ignoring case, and returns the
// table's own spelling, so "#windows#\Fonts" gives "#Windows#". With several in one path, the
// first in table order wins, not the first in the path. The result views a string literal, so it
// outlives the path passed in; it is empty when nothing matches.
std::string_view MachineFolderIn(std::string_view path) {
    // The cast matters because std::tolower is undefined for negative values, which a plain char
    // can hold for non-ASCII bytes.
    auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
    for (std::string_view v : MACHINE_FOLDERS) {
        auto at = std::search(path.begin(), path.end(), v.begin(), v.end(),
                              [&](char a, char b) { return lower(a) == lower(b); });
        if (at != path.end()) return v;
    }
    return {};
}

namespace {

// One reason for needing administrators, with the place to report it. The text must read on into
// ", which needs administrators", which SettlePrivileges appends.
struct Need {
    Where where;
    std::string what;
};

// Gathers every need in a fixed order: language settings, then items, then those already noted in
// the context. The order matters because SettlePrivileges reports only the first. The options run
// parallel to package.languages and must be at least as long, since they are indexed without a
// check.
std::vector<Need> AdminNeeds(const LoadContext& context, const std::vector<LanguageOptions>& options) {
    const Package& package = context.package;
    std::vector<Need> needs;
    for (size_t i = 0; i < package.languages.size(); ++i) {
        const LanguageDef& language = package.languages[i];
        const LanguageOptions& o = options[i];
        Where flagsWhere = o.flags ? o.flags->second : language.where;
        if (language.flags & kf::LANGF_REGISTER_UNINSTALL)
            needs.push_back({flagsWhere, "register-uninstall writes the machine's list of programs (HKLM)"});
        if ((language.flags & kf::LANGF_REMEMBER_REGISTRY) && o.rememberRegistry && o.rememberRegistry->root != 1)
            needs.push_back({o.rememberRegistry->where, "remember_registry writes outside HKCU"});
        // The default folder can be set without an install folder option, so the report then falls
        // back to the place of the name.
        if (std::string_view v = MachineFolderIn(language.defaultFolder); !v.empty())
            needs.push_back({o.installDir ? o.installDir->where : context.nameWhere,
                             "the install folder lies in " + std::string(v)});
    }
    for (const LanguageDef& language : package.languages) {
        for (const ItemDef& item : language.items) {
            // Holds a single reason, so later checks replace earlier ones: a font that also has
            // the register flag yields one need, worded for register.
            const char* what = nullptr;
            switch (item.targetKind) {
            case kf::TARGET_WINDOWS: what = "target = \"windows\" writes into the Windows folder"; break;
            case kf::TARGET_SHARED_SYSTEM: what = "target = \"shared-system\" writes into the system folder"; break;
            case kf::TARGET_FONTS: what = "target = \"fonts\" installs a font for every user"; break;
            case kf::TARGET_COMMON_DESKTOP: what = "target = \"common-desktop\" writes on every user's desktop"; break;
            }
            if (item.flags & kf::ITEM_SHARED_COUNT) what = "shared-count counts users in HKLM";
            if (item.flags & kf::ITEM_REGISTER) what = "register writes the machine's registrations";
            if (item.flags & (kf::ITEM_MENU_ALL_USERS | kf::ITEM_DESKTOP_ALL_USERS))
                what = "all_users shortcuts go to every user's folders";
            // Kept apart from the reason above, so a custom-target item can add two needs, one for
            // its flags and one for its folder.
            std::string_view custom = item.targetKind == kf::TARGET_CUSTOM ? MachineFolderIn(item.texts[9]) : "";
            if (what) needs.push_back({item.where, what});
            if (!custom.empty()) needs.push_back({item.where, "the target folder lies in " + std::string(custom)});
        }
    }
    for (const Warning& w : context.adminNeeds) needs.push_back({w.where, w.reason});
    return needs;
}

}  // namespace

// Must run once languages, items and context.adminNeeds are filled in. Needs conflict only with an
// explicit per-user setting; otherwise any need turns requiresAdmin on, and Privileges::Admin does
// so even with none.
void SettlePrivileges(LoadContext& context, const std::vector<LanguageOptions>& options) {
    Package& package = context.package;
    std::vector<Need> needs = AdminNeeds(context, options);
    if (package.privileges == Privileges::User && !needs.empty()) {
        const Need& n = needs.front();
        context.source.Fail(n.where.line, n.where.field,
                            n.what +
                                ", which needs administrators, but the package has privileges = \"user\" "
                                "(a per-user package installs under #LocalAppData# or #AppData# and "
                                "registers under HKCU)");
    }
    package.requiresAdmin = package.privileges == Privileges::Admin || !needs.empty();
}

}  // namespace kb
