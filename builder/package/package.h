// A package as the builder holds it after reading its description: every
// value already in the form its record stores (numbers resolved from names,
// texts converted to the language's code page), plus where it came from.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "kestra_format.h"
#include "look/icon.h"
#include "look/layout.h"

namespace kb {

enum class Compression { Zlib, Bzip2, Auto, Lzma };

struct SettingsDef {
    uint32_t flags = 0;
    uint32_t backdropColour = 0x00800000;  // dark blue, COLORREF
    uint32_t gradientBottom = 0;
    int32_t wizardWidth = 497;
    int32_t wizardHeight = 386;
    uint32_t flags2 = kf::SETTINGS2_SEPARATOR | kf::SETTINGS2_THEMED_CONTROLS;
    FontDef font;
    uint32_t barColour = 0xFFFFFFFF;  // the system's colours
    int32_t barHeight = 47;
    uint32_t autorunRoot = 0;  // a predefined root handle value, 0 = none
    std::string autorunKey;    // each empty text is written as absent
    std::string requiredFile;
    std::string downloadBase;
    std::array<uint8_t, kf::SET_GUARD_SOURCE_SIZE> guardSource{};
    std::vector<ControlDef> barControls;
    std::array<std::optional<LayoutDef>, kf::PAGE_TYPES> layouts;  // by page type
    std::vector<std::vector<uint8_t>> pictures;                    // the PictureTable: packed DIBs, picture 1 first
};

// The backdrop's pictures and title; its colours and flags live in SettingsDef.
struct BackdropDef {
    struct Image {
        uint32_t screenWidth, screenHeight;  // the screen size it is meant for
        std::vector<uint8_t> file;           // a whole bitmap file
        Where where;
    };
    std::vector<Image> images;
    std::string title;  // in the first language's code page; empty: none
    uint32_t titleShadow = 0x000000, titleColour = 0xFFFFFF;
    bool titleRight = false;
    FontDef titleFont{-32, 700, true, 1, "Arial"};  // 24 points, bold italic
};

// Something the build goes on with, but the author should hear about.
struct Warning {
    Where where;
    std::string reason;
};

// One ItemRecord, laid out by WriteItemList.
struct ItemDef {
    uint16_t status = 0;  // stored kind bits
    uint16_t menuIconIndex = 0;
    uint32_t dataOffset = 0;
    uint32_t packedSize = 0;
    uint32_t fileSize = 0;
    uint32_t checksum = 0;
    uint32_t flags = 0;
    uint32_t extraFlags = 0;
    uint32_t targetKind = 0;
    uint16_t ownerLanguage = 0;
    int32_t ownerIndex = 0;
    uint32_t versionMS = 0, versionLS = 0, languageId = 0;  // with ITEM_CHECK_VERSION/LANGUAGE
    uint64_t times[3] = {};                                 // with ITEM_HAS_TIMES
    std::array<std::string, kf::ITEM_TEXTS + 1> texts;      // text 9 only for TARGET_CUSTOM
    int data = -1;                                          // index into Package::data; -1 when nothing is stored
    Where where;
};

// The INI entries, registry entries and text-file edits of a language,
// texts in its code page, flags as the setup file stores them.
struct IniEntryDef {
    uint8_t flags = 0;
    std::string file, section, key, value;
    Where where;  // the [[ini]] table
};

struct RegistryEntryDef {
    uint32_t root = 1;  // root key index: 0 HKCR, 1 HKCU, 2 HKLM, 3 HKU
    uint8_t flags = 0;
    std::string key, name, data;  // a number's data is its decimal form
    Where where;                  // the [[registry]] table; none for the builder's own
};

struct TextEditDef {
    int32_t position = kf::EDIT_AFTER_PATTERN;
    uint8_t flags = 0;
    std::string file, text, pattern;
};

struct LanguageDef {
    std::string id;
    Where where;
    int codepage = 1252;
    uint8_t flags = 0;
    uint32_t pageFlags = 0;
    std::string uninstallName;  // texts in the language's code page
    std::string name;
    std::string defaultFolder;
    uint32_t rootKeyIndex = 0;
    std::string folderKey, folderValue;
    std::string iniFile, iniSection, iniKey;
    std::vector<uint8_t> pages;  // page types, without the final 255
    std::array<std::vector<std::string>, kf::TEXT_SECTIONS> sections;
    bool hasUninstallData = false;
    std::vector<uint8_t> uninstallData;
    std::vector<ItemDef> items;
    std::vector<IniEntryDef> ini;
    std::vector<RegistryEntryDef> registry;
    std::vector<TextEditDef> textEdits;
};

// Content stored once in the file data: a source file, or bytes the builder
// makes itself (the uninstaller's tail), or the delta that turns patchBase
// into the source file.
struct DataSource {
    std::filesystem::path path;
    std::vector<uint8_t> bytes;
    Compression compression = Compression::Auto;
    Where where;
    std::filesystem::path patchBase;  // empty: the content itself is stored
    Where patchWhere;
    bool download = false;  // kept in a download volume of its own, not in the file data
};

// How the setup file (and the uninstaller packed in it) is signed with
// Authenticode: a certificate and its key by path, or a PKCS#12 file. A
// password is never part of the description: it is read at signing time
// from the environment variable passwordEnv names.
struct SignDef {
    std::filesystem::path certificate, key;  // both or neither
    std::filesystem::path pkcs12;            // instead of certificate and key
    std::string passwordEnv;                 // empty: no password
    std::string timestamp;                   // an RFC 3161 time-stamp server; empty: none
    std::string description, url;            // what Windows shows as the signed program and its address
    Where where;                             // the [sign] table
};

// What the setup file tells Windows about itself in its version resource
// and icon; the product name is the package's name.
struct SetupIdentity {
    std::string version, publisher, description, copyright;  // UTF-8 as written; empty: not given
    std::array<uint16_t, 4> numbers{};                       // the version as numbers; 0.0.0.0 when it is none
    std::vector<IconImage> icon;                             // setup_icon's images; empty: the program's own
    std::filesystem::path iconPath;
    Where iconWhere;
};

// The rights the setup program asks Windows for (its manifest's execution
// level): administrators', or those of whoever starts it.
enum class Privileges { Unset, Admin, User };

struct Package {
    std::filesystem::path file;  // the description
    std::string name;            // UTF-8
    SettingsDef settings;
    std::vector<LanguageDef> languages;
    std::vector<DataSource> data;
    bool hasUninstaller = false;
    Privileges privileges = Privileges::Unset;  // as the description says
    Where privilegesWhere;
    bool requiresAdmin = true;  // settled: the manifest asks for administrators
    std::vector<uint8_t> uninstallerImage;
    std::filesystem::path defaultUninstaller;  // kestra-uninstall.exe, for an [uninstaller] without image
    bool kestraUninstaller = false;            // the image is that default
    std::string uninstallerPlace;              // its name in the install folder ("uninstall.exe")
    uint64_t volumeSize = 0;                   // 0: all file data stays in the setup file
    Where volumeWhere;
    BackdropDef backdrop;
    std::vector<Warning> warnings;
    // The extension library (its image as given; the writer puts the guard
    // word in front) and the bytes handed to it; empty: none.
    struct Extension {
        std::vector<uint8_t> image;
        uint16_t machine = 0;  // the processor it is built for, as its PE header says
        std::filesystem::path path;
        Where where;
    } extension;
    std::vector<uint8_t> extensionData;
    std::optional<SignDef> sign;  // [sign]; none: the setup file stays unsigned
    SetupIdentity identity;
};

// What the installed uninstaller carries behind an image of imageSize
// bytes: zeros up to the start marker, the marker and an EndMarker header
// that the setup program's log replaces.
std::vector<uint8_t> UninstallerTail(size_t imageSize);

// Reads and checks a package description; throws BuildError.
// defaultUninstaller: the kestra-uninstall.exe an [uninstaller] table
// without an image takes, and a package that registers for removal without
// any [uninstaller] table.
Package LoadPackage(const std::filesystem::path& file, const std::filesystem::path& defaultUninstaller = {});

}  // namespace kb
