// Call sites of the steps built separately. Until a subsystem lands, its
// step does nothing and the run goes on with the state as it stands.
#include "later.h"

#include "state.h"
#include "../setupdata/records.h"

void LoadExtension() {}
void RunProgramsAfterRestart() {}
void RunProgramsAtEnd() {}
void DeleteDownloadFolder() {}
int CallExtension(int, void*, int absentAnswer) { return absentAnswer; }
bool CallRegistrationEntry(const char*, bool) { return true; }
bool RegisterComponent(const uint8_t*) { return true; }
void AddSharedReference(const uint8_t*) {}
void InstallFont(const char*) {}
void RemoveFont(const char*) {}
void CreateShortcuts(FileHandle) {}
void ApplyIniEntries() {}
void ApplyRegistryEntries() {}
void ApplyTextEdits() {}
void RunItemsInRun(int, int) {}
void OpenDocument(const char*, const char*) {}
void ReleaseDownloader() {}

// Downloads come later: an item marked for download cannot be fetched yet.
FileHandle FetchVolume(uint8_t* item, int, int) {
    g_setup.errorCode = 18;
    CopyText(g_buf.errorFile, ItemText(item, kf::TEXT_NAME), kf::PATH_SIZE);
    return NO_FILE;
}
