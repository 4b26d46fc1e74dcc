// Call sites of the steps built separately. Until a subsystem lands, its
// step does nothing and the run goes on with the state as it stands.
#include "later.h"

void LoadExtension() {}
void RunSilentInstallation() {}
bool HasProgramsAfterRestart() { return false; }
void StartScreenSaver() {}
void RunProgramsAfterRestart() {}
void RunProgramsAtEnd() {}
void DeleteDownloadFolder() {}
bool CreateMainWindowAndWizard() { return true; }
void RunWizard() {}
bool AskRestart() { return false; }
void ClearLinkTable() {}
