// kestra-uninstall.exe: removes what the installations recorded in the
// logs appended to its own file (docs/uninstaller.md). One thread; the
// progress window is pumped between steps.
#pragma once

#include <stdint.h>

#include "kestra_format.h"
#include "base/fileio.h"
#include "base/uninstall_log_reader.h"

struct UninstallState {
    bool silent;         // /S or /X: no windows, no questions
    bool calledBySetup;  // /X: the setup program that started this run deletes this file
    bool restartNeeded;  // something in use goes at the next restart
    char ownPath[kf::PATH_SIZE];
    char installDir[kf::PATH_SIZE];  // with a trailing backslash
    char packageName[kf::PATH_SIZE];
    const char* texts[kf::UNINSTALL_TEXT_COUNT];  // the log's, else English
    uint8_t* file;                                // the whole own file
    uint32_t fileSize;
    const uint8_t* area;  // behind the start marker
    const uint8_t* areaEnd;
    uint32_t logCount;
    uint32_t stepsDone, stepsTotal;  // for the progress bar
};

extern UninstallState g_un;

// package.cpp: the package's name, texts and install folder from a log's
// UninstallData (English texts and the uninstaller's own folder otherwise);
// a text with "%s" gets the package name.
void TakePackageData(const UninstallLogView& log);
void FormatText(int id, char* out, uint32_t capacity);

// remove_win32.cpp: everything one log recorded, in the documented order.
uint32_t CountSteps(const UninstallLogView& log);
void RemoveLog(const UninstallLogView& log);
// Deletes a file, retried once, else at the next restart (restartNeeded).
void DeleteOrSchedule(const char* path);
// Removes empty folders from folder upward while they lie under top (which
// ends in a backslash), top itself included.
void RemoveEmptyFoldersUpTo(const char* folder, const char* top);

// entries_win32.cpp: the INI or the registry removals (kind) of the UninstallData.
void RemoveDataEntries(const UninstallLogView& log, uint16_t kind);

// ui_win32.cpp
bool AskToRemove();  // true: go ahead
void ShowProgress();
void StepProgress();  // one step done; pumps the messages
void EndProgress();
void ShowResult(int id, bool error);

// self_delete_win32.cpp
// Starts a copy in the temporary folder that waits for this process to end,
// deletes this file and the folders left empty up to the install folder.
void DeleteSelfLater();
// The copy's run (/W): returns the exit code.
int RunDeletingCopy(const char* arguments);
