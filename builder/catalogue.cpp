/*
 * Holds the built-in English texts and the rules a text must meet in each place. A text is known
 * by its section and its position in that section's array, so empty strings hold places open, and
 * an insertion in the middle would shift later texts away from the numbers used in FormatOf and
 * LimitOf. FormatOf picks how a text is formatted; IsFormatted and CheckPlaceholders work from
 * that format, with Conversion taking the printf conversions apart. LimitOf gives the greatest
 * length in bytes.
 */
#include "catalogue.h"

#include <cctype>
#include <cstring>

namespace kb {

namespace {

using Texts = std::string_view;

// Sections 0-6 and 10 belong to the pages: 0 title, 1 subtitle, 2-5 the
// page's controls 1000-1003, then the page's own extra texts.
constexpr Texts WELCOME[] = {
    "Welcome",
    "Welcome to the {app} Setup Wizard",
    "This wizard will guide you through the installation of {app}.",
    "It is recommended that you close all other applications before starting Setup.",
    "Click Next to continue, or Cancel to exit Setup.",
    "",
};

constexpr Texts INFORMATION[] = {
    "Information",
    "Please read the following important information before continuing.",
    "When you are ready to continue with Setup, click Next.",
    "&Next >",  // also the Next button's caption on this page
    "",
    "",
};

constexpr Texts AGREEMENT[] = {
    "License Agreement",
    "Please review the license terms before installing {app}.",
    "Please read the license agreement of {app} carefully.",
    "Do you accept all the terms of the license agreement? You must accept it to install {app}.",
    "I &accept the agreement",
    "I &do not accept the agreement",
};

constexpr Texts DESTINATION[] = {
    "Choose Install Location",
    "Choose the folder in which to install {app}.",
    "Setup will install {app} in the following folder.",
    "To install in a different folder, click the button and select another folder.",
    "Click Next to continue.",
    "",
    "Space required:",
    "Space available:",
    "%d MB",
};

constexpr Texts READY[] = {
    "Ready to Install",
    "Setup is now ready to begin installing {app} on your computer.",
    "Click Install to continue with the installation, or click Back to review or change any settings.",
    "Destination folder: %s",
    "",
    "",
};

constexpr Texts PROGRESS[] = {
    "Installing",
    "Please wait while Setup installs {app} on your computer.",
    "Extracting:",
    "Setup is copying the files of {app}.",
    "Please wait while Setup downloads the files of {app}.",
    "Downloading files...",
};

constexpr Texts FINISH[] = {
    "Setup Complete",
    "Setup has finished installing {app}.",
    "{app} has been installed on your computer.",
    "",
    "Click Finish to close Setup.",
    "Setup could not install {app}.\n\n%s",
    "&View documentation",
    "&Start {app} now",
    "Your computer must be restarted to complete the installation of {app}. Do you want to restart now?",
    "",  // not empty: the package asks for a restart
};

// Positions count from 0 and are tied to FormatOf: 28 is the disk prompt with %d, while 29, 30 and
// 32 to 34 are formatted whether or not they hold %s, as 29 shows.
constexpr Texts MESSAGES[] = {
    "{app} Setup",
    "Select the folder in which to install {app}:",
    "",
    "",
    "Checking the destination folder and the free disk space...",
    "The destination folder is not valid. Please choose another folder.",
    "The destination folder does not exist. Do you want to create it?",
    "Some of the files to be replaced are write-protected. Do you want to overwrite them?",
    "",
    "",
    "The file %s is in use. Please close the program that uses it and try again.",
    "There is not enough free space on the disk. Do you want to continue anyway?",
    "There is not enough memory to continue.",
    "Do you really want to cancel the installation?",
    "Setup is not complete. Do you want to exit Setup?",
    "The installation was not completed.",
    "The file %s cannot be opened.",
    "The file %s cannot be created.",
    "The file %s cannot be read or is damaged.",
    "The file %s cannot be written.",
    "The disk is full.",
    "The file %s is damaged: its checksum is wrong.",
    "Access to the file %s was denied.",
    "Updated",
    "",
    "Installed",
    "",
    "Cannot replace (access denied)",
    "Please insert disk %d and click OK.",
    "A newer version of a file to be installed already exists. Do you want to replace it with the older version?",
    "The file %s on your computer is in another language. Do you want to replace it?",
    "The setup data is incomplete or damaged. Please obtain a new copy of Setup.",
    "The file %s was not installed correctly. Do you want to continue anyway?",
    "Do you want to run %s now?",
    "Do you want to open %s now?",
    "The chosen folder does not contain an installation of {app}. Please choose another folder.",
};

// Cancel stands here twice, at 2 and 5; dropping one would shift the captions behind it.
constexpr Texts BUTTONS[] = {
    "< &Back", "&Next >", "Cancel", "&Install", "&Finish", "Cancel", "&Restart now",
};

constexpr Texts LANGUAGE[] = {
    "Choose Language",
    "Choose the language of the installation.",
    "Please select the language to use during the installation of {app}.",
    "",
    "",
    "",
};

constexpr KnownLanguage KNOWN_LANGUAGES[] = {
    {"en", "English", 1252},    {"de", "Deutsch", 1252},   {"fr", "Français", 1252},
    {"es", "Español", 1252},    {"it", "Italiano", 1252},  {"nl", "Nederlands", 1252},
    {"pt", "Português", 1252},  {"sv", "Svenska", 1252},   {"da", "Dansk", 1252},
    {"fi", "Suomi", 1252},      {"no", "Norsk", 1252},     {"pl", "Polski", 1250},
    {"cs", "Čeština", 1250},    {"hu", "Magyar", 1250},    {"ru", "Русский", 1251},
    {"el", "Ελληνικά", 1253},   {"tr", "Türkçe", 1254},    {"ja", "日本語", 932},
    {"zh", "中文", 936},        {"ko", "한국어", 949},
};

// wsprintf writes at most 1024 bytes; MessageWithSubject builds its text in
// a 1024-byte buffer, with a path of up to 259 bytes in place of "%s".
constexpr size_t MESSAGE_BUFFER = 1024;
constexpr size_t LONGEST_PATH = 259;
// This comes to 766: one byte goes to the terminator and 259 to the path, while the two characters
// of "%s" drop out. A text of 766 bytes becomes 764 + 259 = 1023 and just fills the buffer with
// its terminator.
constexpr size_t WITH_PATH_LIMIT = MESSAGE_BUFFER - 1 - LONGEST_PATH + 2;
// A 90-byte text with a plain "%d" becomes at most 88 + 10 = 98 bytes, 99 with the terminator.
constexpr size_t SPACE_FORMAT_LIMIT = 90;  // 100-byte buffer, up to ten digits
constexpr size_t REPORT_LIMIT = 512;       // the failure report shares its buffer with the reason

// One printf conversion at text[i] == '%': its conversion character, and
// the position after it in *end; 0 for "%%".
char Conversion(std::string_view text, size_t i, size_t* end) {
    // For "%-5ld" the flag, the width and the l are passed over; the result is d, and *end lies
    // five past i.
    size_t j = i + 1;
    if (j < text.size() && text[j] == '%') {
        *end = j + 1;
        return 0;
    }
    while (j < text.size() && std::strchr("-+ #0", text[j])) ++j;
    while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
    if (j < text.size() && text[j] == '.') {
        ++j;
        while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
    }
    // Only one length letter is passed over, so "%lld" yields l and is refused by
    // CheckPlaceholders.
    if (j < text.size() && (text[j] == 'l' || text[j] == 'h')) ++j;
    *end = j < text.size() ? j + 1 : j;
    // Not 0, which would mean "%%" and be skipped; \x01 matches no allowed conversion, so the text
    // is refused.
    return j < text.size() ? text[j] : '\x01';  // a '%' that ends the text
}

}  // namespace

// The spans view constant arrays and stay valid for the whole run. Sections differ in length and
// an unknown one is empty, so the size has to be checked before indexing.
std::span<const std::string_view> BuiltinSection(int section) {
    switch (section) {
        case 0: return WELCOME;
        case 1: return INFORMATION;
        case 2: return AGREEMENT;
        case 3: return DESTINATION;
        case 4: return READY;
        case 5: return PROGRESS;
        case 6: return FINISH;
        case 7: return MESSAGES;
        case 8: return BUTTONS;
        case 10: return LANGUAGE;
        default: return {};
    }
}

// Outside section 7 a text is Plain but for three places. Inside it, a position not singled out
// below is formatted only if its text holds "%s".
TextFormat FormatOf(int section, int index) {
    if (section == 3 && index == 8) return TextFormat::Number;
    if (section == 4 && index == 3) return TextFormat::FileName;
    if (section == 6 && index == 5) return TextFormat::FileName;
    if (section != 7) return TextFormat::Plain;
    switch (index) {
        case 28: return TextFormat::Number;
        case 29: case 30: case 32: case 33: case 34: return TextFormat::FileName;
        default: return TextFormat::SubjectIfAny;
    }
}

size_t LimitOf(int section, int index) {
    if (section == 3 && index == 8) return SPACE_FORMAT_LIMIT;
    if (section == 4 && index == 3) return WITH_PATH_LIMIT;
    if (section == 6 && index == 5) return REPORT_LIMIT;
    if (section != 7) return 0;
    // Only position 28 is a Number here and gets 1024 - 11 = 1013: a plain "%d" turns into at most
    // 11 characters, a sign and ten digits. The others get 766, even when they hold no "%s".
    return FormatOf(section, index) == TextFormat::Number ? MESSAGE_BUFFER - 11 : WITH_PATH_LIMIT;
}

bool IsFormatted(std::string_view text, TextFormat format) {
    switch (format) {
        case TextFormat::Plain: return false;
        // "100% done" is left alone, as it holds no "%s"; once "%s" is present, a literal percent
        // sign beside it must be doubled.
        case TextFormat::SubjectIfAny: return text.find("%s") != std::string_view::npos;
        default: return true;
    }
}

// A text without a conversion passes and a second conversion fails. "50%% of %s" is accepted: "%%"
// is skipped and %s counted. "50% of %s" is refused, because the blank is a printf flag and "% o"
// reads as a conversion.
std::string CheckPlaceholders(std::string_view text, TextFormat format) {
    if (!IsFormatted(text, format)) return {};
    bool number = format == TextFormat::Number;
    const char* wanted = number ? "one %d (a number)" : "one %s (a file name)";
    int count = 0;
    for (size_t i = 0; i < text.size();) {
        if (text[i] != '%') {
            ++i;
            continue;
        }
        // Conversion sets end on each path, at least one past i, so the loop moves on even for a %
        // that ends the text.
        size_t end;
        char c = Conversion(text, i, &end);
        std::string piece(text.substr(i, end - i));
        i = end;
        if (c == 0) continue;
        bool fits = number ? (c == 'd' || c == 'u' || c == 'i') : c == 's';
        if (!fits) return "\"" + piece + "\" does not fit here: this text takes at most " + wanted + "; write %% for a percent sign";
        if (++count > 1) return std::string("more than ") + wanted;
    }
    return {};
}

// The match is exact and case-sensitive: "de" is found, "DE" and "de-AT" give null. The pointer
// leads into the constant table, so the caller does not own it.
const KnownLanguage* FindKnownLanguage(std::string_view id) {
    for (const KnownLanguage& l : KNOWN_LANGUAGES)
        if (l.id == id) return &l;
    return nullptr;
}

}  // namespace kb
