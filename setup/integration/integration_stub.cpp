// Until system integration is built, each step does nothing and the run
// goes on with the state as it stands.
#include "integration/integration.h"

bool RegisterComponent(const uint8_t*) { return true; }
bool CallRegistrationEntry(const char*, bool) { return true; }
void AddSharedReference(const uint8_t*) {}
void InstallFont(const char*) {}
void RemoveFont(const char*) {}
void CreateShortcuts(FileHandle) {}
void RunItemsInRun(int, int) {}
void RunProgramsAfterRestart() {}
void RunProgramsAtEnd() {}
void OpenDocument(const char*, const char*) {}
