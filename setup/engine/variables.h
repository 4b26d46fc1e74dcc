// Folder and user variables in setup texts: a name between two '#' signs,
// such as "#InstallDir#" or "#AppData#", replaced by its value.
//
// The expansion itself and the path transforms the folder fallbacks use are
// portable; the values come from a lookup hook. folders_win32.cpp supplies
// the system's lookup and the entry points the rest of the program calls.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Every expansion builds its result in a work area of this size; a result
// that would not fit is cut at EXPAND_WORK_SIZE - 1 characters.
constexpr uint32_t EXPAND_WORK_SIZE = 65500;

// Answers the value of one token. name points at the text between the two
// '#' signs (not terminated), nameLength may be 0 ("##"). On true, value
// (PATH_SIZE bytes) holds the terminated value; on false the token is kept
// unchanged, both '#' signs included.
typedef bool (*VariableLookup)(const char* name, size_t nameLength, char* value);

// Expands text with lookup and returns the length of the whole result,
// terminator not counted. A null destination (or capacity 0) only measures.
// Otherwise destination receives at most capacity bytes, always terminated:
// a longer result is cut at capacity - 1 characters. destination may be
// text itself. One trailing backslash of a value longer than 3 characters
// is dropped ('C:\' stays, 'C:\Programs\' becomes 'C:\Programs'); values
// are not expanded again. A '#' without a partner stays verbatim.
uint32_t ExpandVariablesWith(VariableLookup lookup, char* destination, const char* text, uint32_t capacity);

enum VariableId {
    VAR_UNKNOWN = 0,
    VAR_WINDOWS,
    VAR_SYSTEM,
    VAR_TEMP_DIR,
    VAR_COMMON_FILES,
    VAR_PROGRAM_FILES,
    VAR_MY_DOCUMENTS,
    VAR_APP_DATA,
    VAR_LOCAL_APP_DATA,
    VAR_ALL_USERS_APP_DATA,
    VAR_USER_DIR,
    VAR_ALL_USERS_DIR,
    VAR_INSTALL_DIR,
    VAR_SOURCE_DIR,
    VAR_USER_NAME,
    VAR_USER_COMPANY,
    VAR_USER_EMAIL,
    VAR_USER_INFO,
    VAR_DATE,
};

// The variable a name (without its '#' signs) stands for; case-insensitive.
VariableId FindVariable(const char* name, size_t nameLength);

// Cuts the last `components` components of path (from the components-th
// backslash counted from the end) and appends tail. When path has fewer
// than `components` backslashes it becomes "c:\". path is PATH_SIZE bytes.
void ReplacePathTail(char* path, int components, const char* tail);

// The date value: year * 10000 + month * 100 + day in decimal.
void FormatDateValue(uint32_t year, uint32_t month, uint32_t day, char* out);

// Win32 side (folders_win32.cpp).
// The shell's path of a special folder (CSIDL number); out (PATH_SIZE) is
// left unchanged when the shell does not know the folder.
bool SpecialFolderPath(int folder, char* out);
// ExpandVariablesWith the system's values.
uint32_t ExpandVariables(char* destination, const char* text, uint32_t capacity);
