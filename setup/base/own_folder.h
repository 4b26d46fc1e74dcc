// A folder of the run's own for programs it starts from a temporary place:
// a copy that another program could swap between its writing and its start
// would run with the setup program's rights, often an administrator's.
#pragma once

#include "base/fileio.h"

// Creates a new folder "_inst<n>.tmp" (the first free n of 1..998) in the
// temporary folder, or in the Windows folder's Temp when adminsOnly, and
// leaves its path, with a trailing backslash, in buffer (PATH_SIZE bytes).
// A name that exists is passed over, never reused. On the NT family (2000
// and later) the folder's access list is its own, inheriting nothing: the
// administrators, the system and, unless adminsOnly, the current user.
// False when no folder could be made.
// nameFormat: another name with one %d, for other kinds of own folder.
bool MakeOwnFolder(char* buffer, bool adminsOnly, const char* nameFormat = "_inst%d.tmp");

// True when path names a file in a folder MakeOwnFolder makes.
bool InOwnFolder(const char* path);

// The first free file "<temp folder>\<nameFormat with 1..998>", created for
// writing, exclusive; buffer (PATH_SIZE bytes) receives its path. A name
// that exists is passed over, never truncated. NO_FILE when none.
FileHandle MakeTempFile(char* buffer, const char* nameFormat);
