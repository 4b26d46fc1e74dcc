// What an installation hands over to the subsystems above the engine, at
// fixed points: system integration after a file is placed and at the end
// of an installation (setup/integration/), and fetching the data of items
// kept outside the setup file (setup/download/). The engine declares and
// calls them; those subsystems implement them, as the wizard implements
// progress.h.
#pragma once

#include <stdint.h>

#include "base/fileio.h"

// ---- system integration -------------------------------------------------------
bool RegisterComponent(const uint8_t* item);
bool CallRegistrationEntry(const char* path, bool doRegister);
void AddSharedReference(const uint8_t* item);
void InstallFont(const char* path);
void RemoveFont(const char* path);
void CreateShortcuts(FileHandle log);  // log NO_FILE: create them, log none
void ApplyIniEntries();
void ApplyRegistryEntries();
void ApplyTextEdits();
enum RunSelection { RUN_ALL = 0, RUN_PROGRAMS = 1, RUN_DOCUMENTS = 2 };
void RunItemsInRun(int runKind, int selection);
// Starts program (a full path; system programs from SystemProgramPath) with
// arguments, in the program's folder; with wait, returns once it has ended,
// the windows kept painted meanwhile. False when it could not be started.
bool RunAndWait(const char* program, const char* arguments, bool wait);

// ---- downloads ------------------------------------------------------------------
// The item's data, fetched into the download folder, opened for reading;
// NO_FILE with SetupError and the error file set. Moves the progress bar
// from fromPercent to toPercent.
FileHandle FetchVolume(uint8_t* item, int fromPercent, int toPercent);
void ReleaseDownloader();
