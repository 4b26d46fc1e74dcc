// Steps of the setup run whose subsystems are built separately: the
// installation engine, the wizard, system integration, relaunch and the
// extension library. Each has exactly one call site in the start-up code.
#pragma once

#include <stdint.h>

#include "../setupdata/fileio.h"

// Relaunch and restart handling.
bool ScheduleAtRestart(const char* newPath, const char* existingPath);
bool RelaunchFromTemp(int showCommand);
void PrepareContinuation();
// Extension library.
void LoadExtension();
// Entry points of the extension library, with the answer used when no
// library (or no such entry) is loaded.
enum ExtensionEntry {
    EXTENSION_START_INSTALL = 3,   // null argument; 0 vetoes the installation
    EXTENSION_INSTALL_ENDED = 4,   // SetupError, or -1 when abandoned
    EXTENSION_PLACE_FILE = 5,      // fills the target path itself when non-zero
    EXTENSION_CHECK_FOLDER = 9,    // non-zero: a section-7 text refusing InstallDir
};
int CallExtension(int entry, void* argument, int absentAnswer);
// Installation.
void ExpandFolderVariables(char* text, uint32_t capacity);
bool HasProgramsAfterRestart();
void StartScreenSaver();
void RunProgramsAfterRestart();   // continuation: run kinds 1, 2, 3 and 4
void RunProgramsAtEnd();          // end of a run: run kinds 3 and 4
void DeleteDownloadFolder();
// System integration at its points in the installation.
bool CallRegistrationEntry(const char* path, bool doRegister);
bool RegisterComponent(const uint8_t* item);
void AddSharedReference(const uint8_t* item);
void InstallFont(const char* path);
void RemoveFont(const char* path);
void CreateShortcuts(FileHandle log);   // log NO_FILE: create them, log none
void ApplyIniEntries();
void ApplyRegistryEntries();
void ApplyTextEdits();
enum RunSelection { RUN_ALL = 0, RUN_PROGRAMS = 1, RUN_DOCUMENTS = 2 };
void RunItemsInRun(int runKind, int selection);
// Opens a document or web address; extensionHint (".htm") names the
// program registered for that kind when no document opener answers.
void OpenDocument(const char* target, const char* extensionHint);
// Downloaded volumes.
FileHandle FetchVolume(uint8_t* item, int fromPercent, int toPercent);
void ReleaseDownloader();
// Wizard.
void ShowCurrentFile(const char* path);
void ShowDownloadsDone();
void GoToPageType(int type);
bool CreateMainWindowAndWizard();
void RunWizard();
bool AskRestart();                // true when the user agreed
void ClearLinkTable();
