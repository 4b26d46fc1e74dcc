// Steps of the setup run whose subsystems are built separately: the
// installation engine, the wizard, system integration, relaunch and the
// extension library. Each has exactly one call site in the start-up code.
#pragma once

#include <stdint.h>

// Relaunch and restart handling.
bool ScheduleAtRestart(const char* newPath, const char* existingPath);
bool RelaunchFromTemp(int showCommand);
void PrepareContinuation();
// Extension library.
void LoadExtension();
// Installation.
void RunSilentInstallation();
void ExpandFolderVariables(char* text, uint32_t capacity);
bool HasProgramsAfterRestart();
void StartScreenSaver();
void RunProgramsAfterRestart();   // continuation: run kinds 1, 2, 3 and 4
void RunProgramsAtEnd();          // end of a run: run kinds 3 and 4
void DeleteDownloadFolder();
// Wizard.
bool CreateMainWindowAndWizard();
void RunWizard();
bool AskRestart();                // true when the user agreed
void ClearLinkTable();
