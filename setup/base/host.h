// Operations of the setup-data subsystem that talk to the user or to the
// system outside files. The setup program implements them over Win32
// (host_win32.cpp); the native unit tests implement them as recorders.
#pragma once

#include <stdint.h>

// Dispatches every pending window message (keeps windows responsive).
void PumpMessages();

// Message box owned by the wizard or the main window, captioned with the package's title (kf::MSG_TITLE).
// type is a Win32 MB_* value; returns the button pressed (IDOK, IDYES ...).
int ShowMessage(const char* text, uint32_t type);

// Computes a language's default install folder into InstallDir.
struct LanguageRecord;
void DefaultInstallDir(const LanguageRecord* language);

// Tells the package's extension library that the run ends, unloads it and
// deletes its temporary file; nothing when none is loaded.
void UnloadExtension();

// The engine's cancel path, reached from a cancelled disk request.
void SetCancelRequest();
void AbandonInstallation();

// Win32 message box values the portable code needs.
enum {
    MSGBOX_OK = 0x0,
    MSGBOX_OKCANCEL = 0x1,
    MSGBOX_YESNO = 0x4,
    MSGBOX_ICONQUESTION = 0x20,
    MSGBOX_ICONINFORMATION = 0x40,
    ANSWER_OK = 1,
    ANSWER_CANCEL = 2,
    ANSWER_YES = 6,
    ANSWER_NO = 7,
};
