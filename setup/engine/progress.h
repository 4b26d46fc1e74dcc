// What the engine reports to whoever shows the installation's progress.
// The wizard's progress and finish pages implement it; a silent run has no
// page to show, and the native tests record the calls.
#pragma once

void SetProgress(int percent);           // 0 to 100 of the whole installation
void ShowCurrentFile(const char* path);  // the file being installed
void ShowDownloadsDone();                // the downloads are over, the files follow
void ShowFinishPage();                   // the installation has ended, either way
