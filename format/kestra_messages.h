// The text catalogue of a language: its sections, the role of each text the
// setup program reads, and which texts carry a placeholder.
//
// A LanguageRecord holds 13 text sections. Sections 0 to 6 and 10 belong to
// the pages of the same page type: text 0 is the page's title, 1 its
// subtitle, 2 to 5 fill the page's controls 1000 to 1003, and the texts
// after them are the page's own (named below). Section 7 holds the
// messages: the number of a message is also the SetupError that it
// explains and the exit code of a run that fails with it. Section 8 holds
// the button captions. Sections 9, 11 and 12 are read by nothing.
//
// These numbers are a public contract: packages written by other tools use
// them, and the exit codes are documented for users.
#pragma once

namespace kf {

enum TextSection : int {
    SECTION_WELCOME = 0,
    SECTION_INFORMATION = 1,
    SECTION_AGREEMENT = 2,
    SECTION_DESTINATION = 3,
    SECTION_READY = 4,
    SECTION_PROGRESS = 5,
    SECTION_FINISH = 6,
    SECTION_MESSAGES = 7,
    SECTION_BUTTONS = 8,
    SECTION_LANGUAGE = 10,
};

// Texts every page section has.
enum PageText : int {
    PAGE_TEXT_TITLE = 0,
    PAGE_TEXT_SUBTITLE = 1,
    PAGE_TEXT_FIRST_CONTROL = 2,  // 2..5: controls 1000..1003
};

// The pages' own texts.
enum PageOwnText : int {
    INFORMATION_NEXT_CAPTION = 3,  // also the Next button's caption on this page
    DESTINATION_SPACE_NEEDED_LABEL = 6,
    DESTINATION_SPACE_FREE_LABEL = 7,
    DESTINATION_SPACE_FORMAT = 8,  // "%d MB"
    READY_FOLDER = 3,              // "Destination folder:\n%s"
    PROGRESS_FILE_LABEL = 2,       // empty: no file names on the page
    PROGRESS_COPYING = 3,
    PROGRESS_DOWNLOAD_SUBTITLE = 4,
    PROGRESS_DOWNLOADING = 5,
    FINISH_DONE = 3,  // empty: the page shows FINISH_CLOSE_HINT
    FINISH_CLOSE_HINT = 4,
    FINISH_FAILED = 5,  // "... %s": the failure's message
    FINISH_DOCUMENTS = 6,
    FINISH_LAUNCH = 7,
    FINISH_RESTART_QUESTION = 8,
    FINISH_RESTART_WANTED = 9,  // not empty: the package asks for a restart
};

// Section 7. A message that names a file takes it in place of its "%s".
enum Message : int {
    MSG_TITLE = 0,  // caption of every message box and of the main window
    MSG_BROWSE_TITLE = 1,
    MSG_CHECKING = 4,
    MSG_BAD_FOLDER = 5,     // the destination folder is not valid
    MSG_CREATE_FOLDER = 6,  // question: create the destination folder?
    MSG_READ_ONLY = 7,      // question: overwrite write-protected files?
    MSG_FILE_IN_USE = 10,   // %s
    MSG_NO_SPACE = 11,      // question: go on without enough space?
    MSG_NO_MEMORY = 12,
    MSG_CANCEL_QUESTION = 13,
    MSG_LEAVE_QUESTION = 14,  // the wizard's Cancel: exit Setup?
    MSG_CANCELLED = 15,       // the installation was not completed
    MSG_CANNOT_OPEN = 16,     // %s
    MSG_CANNOT_CREATE = 17,   // %s
    MSG_CANNOT_READ = 18,     // %s: unreadable, damaged or missing data
    MSG_CANNOT_WRITE = 19,    // %s
    MSG_DISK_FULL = 20,
    MSG_CHECKSUM = 21,        // %s arrived damaged
    MSG_NOT_PLACED = 22,      // %s could not replace its target
    MSG_STATUS_UPDATED = 23,  // item status texts share their numbers
    MSG_STATUS_INSTALLED = 25,
    MSG_STATUS_FAILED = 27,
    MSG_DISK_REQUEST = 28,    // %d: the disk number
    MSG_NEWER_VERSION = 29,   // question, %s
    MSG_OTHER_LANGUAGE = 30,  // question, %s
    MSG_DATA_INVALID = 31,    // the setup data is incomplete or damaged
    MSG_DATA_MISMATCH = 32,   // question: %s is damaged, install it anyway?
    MSG_RUN_QUESTION = 33,    // %s
    MSG_OPEN_QUESTION = 34,   // %s
    MSG_REQUIRED_FILE = 35,   // the chosen folder lacks the required file
    MSG_NO_RIGHTS = 36,       // the folder or the machine's settings need an administrator
};

// Section 8.
enum ButtonText : int {
    BUTTON_TEXT_BACK = 0,
    BUTTON_TEXT_NEXT = 1,
    BUTTON_TEXT_CANCEL = 2,
    BUTTON_TEXT_INSTALL = 3,
    BUTTON_TEXT_FINISH = 4,
    BUTTON_TEXT_CANCEL_INSTALL = 5,
    BUTTON_TEXT_RESTART = 6,
};

// How the setup program formats a text before showing it. Every other text
// is shown as it stands.
enum TextPlaceholder : int {
    PLACEHOLDER_NONE = 0,
    PLACEHOLDER_SUBJECT_IF_ANY = 1,  // formatted with a file name only when it holds "%s"
    PLACEHOLDER_FILE_NAME = 2,       // always formatted; at most one %s
    PLACEHOLDER_NUMBER = 3,          // always formatted; at most one %d (or %u, %i)
};

constexpr TextPlaceholder PlaceholderOf(int section, int index) {
    if (section == SECTION_DESTINATION && index == DESTINATION_SPACE_FORMAT) return PLACEHOLDER_NUMBER;
    if (section == SECTION_READY && index == READY_FOLDER) return PLACEHOLDER_FILE_NAME;
    if (section == SECTION_FINISH && index == FINISH_FAILED) return PLACEHOLDER_FILE_NAME;
    if (section != SECTION_MESSAGES) return PLACEHOLDER_NONE;
    switch (index) {
    case MSG_DISK_REQUEST: return PLACEHOLDER_NUMBER;
    case MSG_NEWER_VERSION:
    case MSG_OTHER_LANGUAGE:
    case MSG_DATA_MISMATCH:
    case MSG_RUN_QUESTION:
    case MSG_OPEN_QUESTION: return PLACEHOLDER_FILE_NAME;
    default: return PLACEHOLDER_SUBJECT_IF_ANY;
    }
}

}  // namespace kf
