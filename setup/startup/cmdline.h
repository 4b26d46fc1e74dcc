// The parts of start-up that need no system calls: the command line, the
// Windows family, the path hash and the exit code. Shared with the native
// tests.
#pragma once

#include <stdint.h>

#include "base/state.h"

void ParseCommandLine(const char* text, SetupState* s);
uint32_t OsFamilyFromVersion(uint32_t platformId, uint32_t major, uint32_t minor);
uint32_t PathHash(const char* path);
int FinalExitCode(bool failed, int errorCode, int restartState);
