// File layer, memory and backslash helpers. Win32 handles in the setup
// program (fileio_win32.cpp); POSIX descriptors in the native build that
// the unit tests and the builder's inspector use (fileio_posix.cpp).
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef void* FileHandle;  // nullptr stands for the invalid handle
constexpr FileHandle NO_FILE = nullptr;

enum SeekOrigin { SEEK_FROM_START = 0, SEEK_FROM_CURRENT = 1, SEEK_FROM_END = 2 };

FileHandle FileOpenRead(const char* path);       // others may read
FileHandle FileOpenWrite(const char* path);      // exclusive
FileHandle FileOpenReadWrite(const char* path);  // others may read
FileHandle FileCreate(const char* path);         // create or truncate, exclusive
// Creates path only when nothing is there yet, exclusive; NO_FILE with
// *taken set when a file or folder already has the name.
FileHandle FileCreateNew(const char* path, bool* taken);
// Gives a file opened by FileCreateNew the name `to`, when nothing has that
// name yet. False when the name is taken or the system cannot rename an
// open file (Windows 95 to Me, the native build): then go by name.
bool FileRenameOpen(FileHandle f, const char* to);
int FileRead(FileHandle f, void* buffer, uint32_t n);  // 0, or 1 when short or failed
enum FileWriteResult { FILE_WRITTEN = 0, FILE_WRITE_FAILED = 2, FILE_SHORT = 3 };
int FileWrite(FileHandle f, const void* buffer, uint32_t n);        // FileWriteResult; FILE_SHORT: disk full
int64_t FileSeek(FileHandle f, int64_t offset, SeekOrigin origin);  // new position, -1 on failure
int64_t FileTell(FileHandle f);
int64_t FileSize(FileHandle f);  // keeps the current position
void FileClose(FileHandle f);
bool FileDelete(const char* path);
// Replaces an existing file at to: in one step, so that to is always the old
// file or the new, except on Windows 95 to Me, which delete the old first.
bool FileMove(const char* from, const char* to);
// Creation, last-access and last-write time from three little-endian 64-bit
// Windows file times, as an item's file-times block holds them.
bool FileSetTimes(FileHandle f, const uint8_t* fileTimes);
// A directory search for path, closed at once: removable media then show
// their current contents. True when something matched.
bool ProbePath(const char* path);

// Allocation retried once after compacting the heap; null when both fail.
void* MemAlloc(size_t n);
void* MemAllocZero(size_t n);
void MemFree(void* pointerToPointer);  // frees *(void**)p and sets it to null

// Paths are text of the ANSI code page: in 932, 936, 949 and 950 a lead byte
// starts a two-byte character whose second byte may be 0x5C, the backslash.
// Every scan for a separator walks characters, never bytes.
bool IsLeadByte(char c);
void SetLeadBytePage(uint32_t codePage);  // native build only: 932, 936, 949, 950; else single-byte
// The character after the one at s; s itself at the end of the text.
const char* NextChar(const char* s);
inline char* NextChar(char* s) { return const_cast<char*>(NextChar(static_cast<const char*>(s))); }

// The last backslash of text, or null when it has none.
const char* LastBackslash(const char* text);
inline char* LastBackslash(char* text) { return const_cast<char*>(LastBackslash(static_cast<const char*>(text))); }
// The first backslash of text from s on, or its end.
const char* NextBackslash(const char* s);
inline char* NextBackslash(char* s) { return const_cast<char*>(NextBackslash(static_cast<const char*>(s))); }
bool EndsWithBackslash(const char* path);  // its last character, not the second byte of one
void AppendBackslash(char* path);          // non-empty path without one at the end
void StripBackslash(char* path);           // only paths longer than 3 bytes (C:\ stays)
// Replaces the extension of path's last component (from its last '.') by
// suffix, or appends suffix when that component has none. Cut at capacity.
void ReplaceExtension(char* path, const char* suffix, size_t capacity);

// Bounded string helpers (the setup program has no STL).
size_t TextLength(const char* s);
void CopyText(char* dest, const char* src, size_t capacity);  // always terminated
void AppendText(char* dest, const char* src, size_t capacity);
bool SameTextNoCase(const char* a, const char* b);
