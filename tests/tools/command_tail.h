/* What follows the program's own name on its command line, blanks before
   it skipped: the rest as it stands, for the tools that pass it on. */
#pragma once
#include <windows.h>

static const char* CommandTail(void) {
    const char* p = GetCommandLineA();
    if (*p == '"') {
        ++p;
        while (*p && *p != '"') ++p;
        if (*p) ++p;
    } else {
        while (*p && *p != ' ' && *p != '\t') ++p;
    }
    while (*p == ' ' || *p == '\t') ++p;
    return p;
}
