// Download volumes: item data kept on a server or a local path, fetched
// into a temporary folder before the files are installed. The
// installation reaches it through engine/callouts.h.
#pragma once

#include "engine/callouts.h"

void RemoveDownloadFolder();  // at shut-down: the folder and what it holds
