// Temporary copies of the setup program: numbered temporary files, the
// relaunch from removable media and the continuation after a restart.
#pragma once

#include "base/fileio.h"

// Starts a temporary copy of the setup program that reads the package from
// this file (/S) and deletes itself at the next restart (/DEL); false when
// no copy could be made or started.
bool RelaunchFromTemp(int showCommand);
// Registers a temporary copy to run at the next start of Windows, which
// runs the programs meant for after the restart.
void PrepareContinuation();
