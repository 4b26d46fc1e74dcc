// Libraries beyond the few the image imports, taken from the system folder
// only: Windows looks for a DLL that is not one of its known DLLs in the
// program's own folder first, where a planted file of the same name would
// run inside the (often elevated) setup program.
#pragma once

#include "base/windows_calls.h"

// Restricts the search path of every later LoadLibrary to the system folder
// where kernel32 can (Vista with its updates and later) and takes the
// current folder out of it where it can (XP SP1 and later); first thing at
// start, before anything else loads a library.
void RestrictDllSearch();

// kernel32's function NAME, looked up at run time; null where this Windows
// lacks it.
void* KernelFunction(const char* name);

// NAME (a bare file name) from the system folder; null when it is missing.
HMODULE LoadSystemLibrary(const char* name);

// The full path (PATH_SIZE bytes) of the system's program NAME (a bare file
// name): in the system folder, else in the Windows folder, where Windows 95
// to Me keep rundll32 and every version keeps regedit. False when it is in
// neither: a program started by its bare name would be looked for in the
// setup program's own folder first.
bool SystemProgramPath(const char* name, char* out);
