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
// The relaunched copy's command line, '"copy" /S"source" /DEL', in a
// COMMAND_SIZE buffer; false, with the buffer untouched, when it does not fit.
bool RelaunchCommand(char* command, const char* copy, const char* source);
