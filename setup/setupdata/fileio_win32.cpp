// The file layer over Win32 handles. INVALID_HANDLE_VALUE never leaves this
// file: callers see NO_FILE.
#include <string.h>
#include <windows.h>

#include "fileio.h"

namespace {

// Makes no other call after a failure, so the caller can still read GetLastError.
FileHandle Open(const char* path, DWORD access, DWORD share, DWORD disposition) {
    HANDLE h = CreateFileA(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    return h == INVALID_HANDLE_VALUE ? NO_FILE : h;
}

}  // namespace

// Sharing only reads makes this fail while another handle has the file open for writing, one from
// FileOpenReadWrite included.
FileHandle FileOpenRead(const char* path) { return Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING); }
// The file must exist and keeps its contents; FileCreate empties it instead.
FileHandle FileOpenWrite(const char* path) { return Open(path, GENERIC_WRITE, 0, OPEN_EXISTING); }
FileHandle FileOpenReadWrite(const char* path) {
    return Open(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
}
FileHandle FileCreate(const char* path) { return Open(path, GENERIC_WRITE, 0, CREATE_ALWAYS); }
FileHandle FileCreateNew(const char* path, bool* taken) {
    FileHandle f = Open(path, GENERIC_WRITE, 0, CREATE_NEW);
    // Read at once, before another call can replace it; *taken then tells an existing file from
    // any other failure.
    DWORD error = f == NO_FILE ? GetLastError() : ERROR_SUCCESS;
    *taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
    return f;
}

int FileRead(FileHandle f, void* buffer, uint32_t n) {
    DWORD got = 0;
    // At the end of the file ReadFile succeeds with fewer bytes, so the count is checked too:
    // asking for 8192 with 100 left returns 1.
    if (f == NO_FILE || !ReadFile(f, buffer, n, &got, nullptr) || got != n) return 1;
    return 0;
}

int FileWrite(FileHandle f, const void* buffer, uint32_t n) {
    DWORD put = 0;
    // 2 means the write was refused, 3 that only part of it went out.
    if (f == NO_FILE || !WriteFile(f, buffer, n, &put, nullptr)) return 2;
    return put != n ? 3 : 0;
}

int64_t FileSeek(FileHandle f, int64_t offset, SeekOrigin origin) {
    if (f == NO_FILE) return -1;
    // SetFilePointer takes the offset in halves and writes the new high half back: 0x100000010
    // goes in as high 1 and low 0x10, and line by line the result is joined the same way.
    LONG high = static_cast<LONG>(offset >> 32);
    // The same numbers as FILE_BEGIN, FILE_CURRENT and FILE_END.
    SetLastError(NO_ERROR);
    DWORD low = SetFilePointer(f, static_cast<LONG>(offset), &high, static_cast<DWORD>(origin));
    // INVALID_SET_FILE_POINTER is also a valid low half of a large position.
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return -1;
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<DWORD>(high)) << 32) | low);
}

int64_t FileTell(FileHandle f) { return FileSeek(f, 0, SEEK_FROM_CURRENT); }

int64_t FileSize(FileHandle f) {
    if (f == NO_FILE) return -1;
    DWORD high = 0;
    // Cleared first because 0xFFFFFFFF can be the low half of a real size, such as 0x1FFFFFFFF;
    // only the last error tells it from a failure.
    SetLastError(NO_ERROR);
    DWORD low = GetFileSize(f, &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return -1;
    return static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
}

void FileClose(FileHandle f) {
    if (f != NO_FILE) CloseHandle(f);
}

bool FileDelete(const char* path) { return DeleteFileA(path) != 0; }

bool FileMove(const char* from, const char* to) {
    if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING)) return true;
    // Windows 95, 98 and Me have no MoveFileEx; there the old file goes first.
    if (GetLastError() != ERROR_CALL_NOT_IMPLEMENTED) return false;
    // The result is not needed: a missing target is fine, and one that stays makes MoveFileA fail.
    DeleteFileA(to);
    return MoveFileA(from, to) != 0;
}

// fileTimes holds 24 bytes: creation, last access and last write time, in that order.
bool FileSetTimes(FileHandle f, const uint8_t* fileTimes) {
    FILETIME t[3];
    memcpy(t, fileTimes, sizeof t);  // FILETIME is a little-endian 64-bit count, unaligned here
    return f != NO_FILE && SetFileTime(f, &t[0], &t[1], &t[2]) != 0;
}

// A directory search needs no access to the file itself; it also finds directories, and wildcards
// in path are matched.
bool ProbePath(const char* path) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(path, &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    return true;
}
