// Download volumes: item data kept on a server or a local path, fetched
// into a temporary folder before the files are installed. The
// installation reaches it through engine/callouts.h (FetchVolume,
// ReleaseDownloader).
//
// A volume's address is the package's download base followed by the
// volume number (the item's dataOffset) and ".bin"; it is stored as
// "<number>.bin" in a folder "zephtmp<n>" of this run's own in the
// temporary folder, and found there again by later fetches.
#pragma once

#include <stdint.h>

#include "engine/callouts.h"

// The Internet handle, loading WinINet (by its full path) and opening the
// session on first use; null when downloading is not possible.
void* OpenDownloader();

// Fetches address into the new file local (a "file://" address is copied),
// moving the progress bar from fromPercent to toPercent by the bytes that
// arrive against total. False when it failed or was cancelled: an HTTP
// status outside 200-299, a broken connection, fewer than total bytes.
bool DownloadFile(const char* local, const char* address, uint32_t total, int fromPercent, int toPercent);

void RemoveDownloadFolder();  // at shut-down: the folder and what it holds
