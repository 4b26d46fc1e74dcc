// Running installed programs and opening documents: which items run at a
// moment, and the command lines handed to the system. No Win32 here; the
// starting itself is run_win32.cpp.
#pragma once

#include <stddef.h>
#include <stdint.h>

// When RunItems walks the items.
struct RunMoment {
    int kind;             // run kind 1 to 4
    int selection;        // RunSelection (engine/callouts.h)
    bool afterRestart;    // the continuation after a restart, not the setup run itself
    bool restartPending;  // RestartState is not none
    uint32_t osFamily;    // the running Windows, one OsFamily bit
};

// Whether an item with these flags runs at the moment. Kinds 1 and 2
// marked for after a restart wait for it when one is pending and run only
// in the continuation; kind 3, and kind 4 for programs, wait while a
// restart is pending; kind 4 documents (the documents button) always open.
// Items for another Windows version never run.
bool RunsAt(uint32_t flags, const RunMoment& moment);

// `"program"`, then a blank and the arguments when there are any. False,
// with out empty, when that does not fit capacity: a program started with
// a cut command line would get other arguments than the package gave it.
bool BuildProgramCommand(char* out, size_t capacity, const char* program, const char* arguments);

// A file type's open command for path: the command up to its "%1"
// placeholder (in double quotes or not), a blank, then the path, in double
// quotes when it holds a blank. A command without a placeholder gets the
// path at its end. False, with out empty, when it does not fit capacity.
bool BuildOpenCommand(char* out, size_t capacity, const char* command, const char* path);

// The extension of the last component of path from its last '.', "."
// when that component has none.
const char* DocumentExtension(const char* path);
