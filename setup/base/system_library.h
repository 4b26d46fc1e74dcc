// Libraries beyond the few the image imports, taken from the system folder
// only: Windows looks for a DLL that is not one of its known DLLs in the
// program's own folder first, where a planted file of the same name would
// run inside the (often elevated) setup program.
#pragma once

#include <windows.h>

// Restricts the search path of every later LoadLibrary to the system folder
// where kernel32 can (Vista with its updates and later) and takes the
// current folder out of it where it can (XP SP1 and later); first thing at
// start, before anything else loads a library.
void RestrictDllSearch();

// NAME (a bare file name) from the system folder; null when it is missing.
HMODULE LoadSystemLibrary(const char* name);
