// Temporary copies of the setup program: numbered temporary files, the
// relaunch from removable media and the continuation after a restart.
#pragma once

#include "../setupdata/fileio.h"

// The first free file "<temp folder>\<nameFormat with 1..998>", created for
// writing; buffer (PATH_SIZE bytes) receives its path. NO_FILE when none.
FileHandle MakeTempFile(char* buffer, const char* nameFormat);
