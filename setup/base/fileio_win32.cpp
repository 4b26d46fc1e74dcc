// The file layer over Win32 handles. INVALID_HANDLE_VALUE never leaves this
// file: callers see NO_FILE.
#include <string.h>
#include "base/windows_calls.h"

#include "base/fileio.h"
#include "base/state.h"

namespace {

// The high bit of GetVersion is clear on the NT family and set on Windows 95, 98 and Me. This asks
// the system directly, so it works before g_setup is filled in.
bool IsNtFamily() { return (GetVersion() & 0x80000000u) == 0; }

// The native call behind renaming an open file, in ntdll of the NT family.
struct RenameInformation {
    BOOLEAN replaceIfExists;
    HANDLE rootDirectory;
    ULONG nameBytes;
    WCHAR name[1];
};
struct IoStatus {
    union {
        LONG status;
        void* pointer;
    };
    ULONG_PTR information;
};
typedef LONG(WINAPI* SetInformationFileFn)(HANDLE, IoStatus*, void*, ULONG, int);
constexpr int FILE_RENAME_INFORMATION_CLASS = 10;

// FileCreateNew reads GetLastError after a NO_FILE result, so no system call may come between
// CreateFileA and the return.
FileHandle Open(const char* path, DWORD access, DWORD share, DWORD disposition) {
    HANDLE h = CreateFileA(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    return h == INVALID_HANDLE_VALUE ? NO_FILE : h;
}

}  // namespace

FileHandle FileOpenRead(const char* path) { return Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING); }
// Share mode 0 keeps other opens out until the handle is closed; the file must exist and keeps its
// contents.
FileHandle FileOpenWrite(const char* path) { return Open(path, GENERIC_WRITE, 0, OPEN_EXISTING); }
FileHandle FileOpenReadWrite(const char* path) {
    return Open(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
}
// Empties a file that already exists, where FileCreateNew fails on it.
FileHandle FileCreate(const char* path) { return Open(path, GENERIC_WRITE, 0, CREATE_ALWAYS); }
FileHandle FileCreateNew(const char* path, bool* taken) {
    // DELETE access lets FileRenameOpen rename the file through this handle
    FileHandle f = Open(path, GENERIC_WRITE | (IsNtFamily() ? DELETE : 0), 0, CREATE_NEW);
    DWORD error = f == NO_FILE ? GetLastError() : ERROR_SUCCESS;
    *taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
    return f;
}

// Needs a handle with DELETE access, as FileCreateNew opens it on the NT family.
bool FileRenameOpen(FileHandle f, const char* to) {
    static SetInformationFileFn setInformation = nullptr;
    static bool looked = false;
    // The lookup runs once per process and a failed one is remembered too, so later calls stop at
    // the null test below.
    if (!looked) {
        looked = true;
        HMODULE ntdll = IsNtFamily() ? GetModuleHandleA("ntdll.dll") : nullptr;
        if (ntdll)
            setInformation = reinterpret_cast<SetInformationFileFn>(
                reinterpret_cast<void*>(GetProcAddress(ntdll, "NtSetInformationFile")));
    }
    if (f == NO_FILE || setInformation == nullptr) return false;
    // The native call takes the name as the system's own form: the full path
    // (what the Win32 calls make of ".", ".." and "/") behind \??\ or \??\UNC.
    char full[MAX_PATH];
    DWORD n = GetFullPathNameA(to, sizeof full, full, nullptr);
    // A result of the buffer's size or more is the room needed, not a length: the path was not
    // stored.
    if (n == 0 || n >= sizeof full) return false;
    const wchar_t* prefix;
    const char* rest = full;
    if (full[0] != 0 && full[1] == ':' && full[2] == '\\') {
        prefix = L"\\??\\";
    } else if (full[0] == '\\' && full[1] == '\\' && full[2] != '?' && full[2] != '.') {
        prefix = L"\\??\\UNC\\";
        rest = full + 2;
    } else {
        return false;
    }
    // Room for MAX_PATH characters behind the longer prefix, which has 8; the alignment lets the
    // bytes be used as a RenameInformation.
    alignas(RenameInformation) uint8_t buffer[sizeof(RenameInformation) + 2 * (MAX_PATH + 8)];
    RenameInformation* info = reinterpret_cast<RenameInformation*>(buffer);
    size_t used = 0;
    while (prefix[used] != 0) info->name[used] = prefix[used], ++used;
    int wide = MultiByteToWideChar(CP_ACP, 0, rest, -1, info->name + used, MAX_PATH + 8 - static_cast<int>(used));
    if (wide <= 1) return false;
    // A file already named so makes the call fail instead of being overwritten.
    info->replaceIfExists = FALSE;
    info->rootDirectory = nullptr;
    // The count is in bytes and leaves out the terminating zero that wide includes: for C:\a.txt,
    // used is 4 and wide 9, so 12 characters or 24 bytes.
    info->nameBytes = static_cast<ULONG>((used + wide - 1) * sizeof(WCHAR));
    IoStatus io = {};
    // The result is an NTSTATUS, negative for errors, not a BOOL.
    return setInformation(f, &io, info, static_cast<ULONG>(sizeof(RenameInformation) + info->nameBytes),
                          FILE_RENAME_INFORMATION_CLASS) >= 0;
}

int FileRead(FileHandle f, void* buffer, uint32_t n) {
    DWORD got = 0;
    // A short read, such as one running into the end of the file, counts as a failure.
    if (f == NO_FILE || !ReadFile(f, buffer, n, &got, nullptr) || got != n) return 1;
    return 0;
}

int FileWrite(FileHandle f, const void* buffer, uint32_t n) {
    DWORD put = 0;
    if (f == NO_FILE || !WriteFile(f, buffer, n, &put, nullptr)) return 2;
    return put != n ? 3 : 0;
}

int64_t FileSeek(FileHandle f, int64_t offset, SeekOrigin origin) {
    if (f == NO_FILE) return -1;
    // The shift keeps the sign, so an offset of -1 travels as high -1 and low 0xFFFFFFFF.
    // SetFilePointer then overwrites high with the upper half of the new position.
    LONG high = static_cast<LONG>(offset >> 32);
    // The same numbers as FILE_BEGIN, FILE_CURRENT and FILE_END.
    SetLastError(NO_ERROR);
    DWORD low = SetFilePointer(f, static_cast<LONG>(offset), &high, static_cast<DWORD>(origin));
    // INVALID_SET_FILE_POINTER is also a valid low half of a large position.
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return -1;
    // Both halves are unsigned before they are joined; a low half of 0x80000000 or more would
    // otherwise spread its sign into the upper one.
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<DWORD>(high)) << 32) | low);
}

int64_t FileTell(FileHandle f) { return FileSeek(f, 0, SEEK_FROM_CURRENT); }

int64_t FileSize(FileHandle f) {
    if (f == NO_FILE) return -1;
    DWORD high = 0;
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
    // Goes by g_setup, not IsNtFamily, so isNtPlatform must be set before the first move;
    // InitSetupState leaves it false.
    if (g_setup.isNtPlatform) return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
    // Windows 95, 98 and Me have no MoveFileEx; there the old file goes first.
    DeleteFileA(to);
    return MoveFileA(from, to) != 0;
}

// fileTimes holds 24 bytes: creation, last access and last write time, in that order.
bool FileSetTimes(FileHandle f, const uint8_t* fileTimes) {
    FILETIME t[3];
    memcpy(t, fileTimes, sizeof t);  // FILETIME is a little-endian 64-bit count, unaligned here
    return f != NO_FILE && SetFileTime(f, &t[0], &t[1], &t[2]) != 0;
}

bool ProbePath(const char* path) {
    WIN32_FIND_DATAA found;
    // The search also finds folders and accepts wildcards in the last component, and it does not
    // open the file itself.
    HANDLE search = FindFirstFileA(path, &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    return true;
}
