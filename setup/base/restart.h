// Work left for the next start of Windows. Shared by the setup program and
// whatever else must finish a file operation after a restart.
#pragma once

// Replaces existingPath by newPath at the next restart, or deletes
// existingPath when newPath is null: a delayed move on the NT family, the
// Rename section of WININIT.INI on Windows 95 to Me.
bool ScheduleAtRestart(const char* newPath, const char* existingPath);

// Runs command once at the next start of Windows, under the first free
// RunOnce name "ZephLaunch000" ... "ZephLaunch099"; the names are counted
// once per process.
enum RunOnceResult {
    RUNONCE_WRITTEN,
    RUNONCE_NO_NAME,  // all 100 names are used up: nothing written
    RUNONCE_FAILED,   // the key cannot be opened or the value not written
};
RunOnceResult AddRunOnceEntry(const char* command);
