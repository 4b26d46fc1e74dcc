// Writing the uninstall log that the setup program appends to the installed
// uninstaller (layout in kestra_format.h).
#pragma once

#include <stdint.h>

#include "base/fileio.h"

bool WriteChunkHeader(FileHandle file, uint16_t kind, uint16_t flags, uint32_t size);
// A u16 byte count and the text, no terminator; cut at 65,535 bytes.
bool WriteCountedText(FileHandle file, const char* text);
// Where a target lies, as the log names it: "." or ".\sub" under
// installDir (which ends in a backslash), else the target's full folder.
void LogFolderText(const char* installDir, const char* target, char* out, uint32_t capacity);
// A FileEntry: counted folder (as LogFolderText), counted name, flags.
bool AppendFileEntry(FileHandle file, const char* installDir, const char* target, uint8_t flags);
