// System integration: shortcuts, registry, INI and text-file entries,
// component registration and fonts, running programs. The installation
// reaches it through engine/callouts.h; the wizard and start-up call the
// operations below.
#pragma once

#include "engine/callouts.h"

void RunProgramsAfterRestart();  // continuation: run kinds 1, 2, 3 and 4
void RunProgramsAtEnd();         // end of a run: run kinds 3 and 4
// The last screen saver installed becomes the system's, through the
// display settings' own installer.
void StartScreenSaver();
// Opens a document or web address; extensionHint (".htm") names the
// program registered for that kind when no document opener answers.
void OpenDocument(const char* target, const char* extensionHint);
