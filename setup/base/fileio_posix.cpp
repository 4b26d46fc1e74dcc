// The file layer over POSIX descriptors, for the native tests and the
// builder's inspector. A handle is the descriptor + 1, so descriptor 0 is
// not mistaken for the invalid handle. Share modes have no POSIX
// counterpart and are not enforced.
#define _FILE_OFFSET_BITS 64

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fileio.h"

namespace {

// Functions that take a handle turn it back into a descriptor with ToFd, and the opening functions
// share Open, which makes the handle through FromFd. No state is kept here: the position belongs
// to the descriptor, so reads, writes and seeks on one handle move it for each other. Reads and
// writes loop until the whole count is done, since the system may transfer less or be interrupted
// by a signal.
FileHandle FromFd(int fd) { return fd < 0 ? NO_FILE : reinterpret_cast<FileHandle>(static_cast<intptr_t>(fd) + 1); }
int ToFd(FileHandle f) { return static_cast<int>(reinterpret_cast<intptr_t>(f) - 1); }

FileHandle Open(const char* path, int flags) {
    if (path == nullptr) return NO_FILE;
    int fd;
    // The mode 0644 counts only when O_CREAT makes the file.
    do fd = open(path, flags | O_CLOEXEC, 0644);
    while (fd < 0 && errno == EINTR);
    return FromFd(fd);
}

}  // namespace

FileHandle FileOpenRead(const char* path) { return Open(path, O_RDONLY); }
FileHandle FileOpenWrite(const char* path) { return Open(path, O_WRONLY); }
FileHandle FileOpenReadWrite(const char* path) { return Open(path, O_RDWR); }
FileHandle FileCreate(const char* path) { return Open(path, O_WRONLY | O_CREAT | O_TRUNC); }
FileHandle FileCreateNew(const char* path, bool* taken) {
    // O_EXCL makes the test and the creation one step. errno is read right after, before another
    // call can change it.
    FileHandle f = Open(path, O_WRONLY | O_CREAT | O_EXCL);
    *taken = f == NO_FILE && errno == EEXIST;
    return f;
}
bool FileRenameOpen(FileHandle, const char*) { return false; }

int FileRead(FileHandle f, void* buffer, uint32_t n) {
    if (f == NO_FILE) return 1;
    char* at = static_cast<char*>(buffer);
    while (n > 0) {
        ssize_t got = read(ToFd(f), at, n);
        if (got < 0 && errno == EINTR) continue;
        // End of file and errors both give 1; bytes already read stay in the buffer and the
        // position has moved.
        if (got <= 0) return 1;
        at += got;
        n -= static_cast<uint32_t>(got);
    }
    return 0;
}

int FileWrite(FileHandle f, const void* buffer, uint32_t n) {
    if (f == NO_FILE) return 2;
    const char* at = static_cast<const char*>(buffer);
    while (n > 0) {
        ssize_t put = write(ToFd(f), at, n);
        if (put < 0 && errno == EINTR) continue;
        // A file size limit or an exhausted quota is reported like a full disk.
        if (put < 0) return errno == ENOSPC || errno == EFBIG || errno == EDQUOT ? 3 : 2;
        if (put == 0) return 3;
        at += put;
        n -= static_cast<uint32_t>(put);
    }
    return 0;
}

int64_t FileSeek(FileHandle f, int64_t offset, SeekOrigin origin) {
    if (f == NO_FILE) return -1;
    int whence = origin == SEEK_FROM_START ? SEEK_SET : origin == SEEK_FROM_CURRENT ? SEEK_CUR : SEEK_END;
    return lseek(ToFd(f), static_cast<off_t>(offset), whence);
}

int64_t FileTell(FileHandle f) { return FileSeek(f, 0, SEEK_FROM_CURRENT); }

int64_t FileSize(FileHandle f) {
    struct stat st;
    if (f == NO_FILE || fstat(ToFd(f), &st) != 0) return -1;
    return st.st_size;
}

void FileClose(FileHandle f) {
    if (f != NO_FILE) close(ToFd(f));
}

bool FileDelete(const char* path) { return path != nullptr && unlink(path) == 0; }

bool FileMove(const char* from, const char* to) { return from != nullptr && to != nullptr && rename(from, to) == 0; }

// POSIX keeps no creation time; access and modification take the other two.
bool FileSetTimes(FileHandle f, const uint8_t* fileTimes) {
    constexpr uint64_t UNIX_EPOCH = 116444736000000000ULL;  // 1970-01-01 in 100 ns steps from 1601
    struct timespec ts[2];
    for (int i = 0; i < 2; ++i) {
        // Skips the creation time at offset 0; ts[0] is access and ts[1] modification, the order
        // futimens expects.
        const uint8_t* p = fileTimes + 8 * (i + 1);
        uint64_t t = 0;
        for (int b = 7; b >= 0; --b) t = (t << 8) | p[b];
        int64_t since = static_cast<int64_t>(t - UNIX_EPOCH);  // before 1970: negative
        int64_t seconds = since / 10000000, rest = since % 10000000;
        // Division rounds toward zero, but tv_nsec may not be negative. One step before 1970,
        // since = -1, gives 0 and -1, corrected to -1 second and 9999999 steps, or 999999900 ns.
        if (rest < 0) {
            rest += 10000000;
            seconds -= 1;
        }
        ts[i].tv_sec = static_cast<time_t>(seconds);
        ts[i].tv_nsec = static_cast<long>(rest * 100);
    }
    return f != NO_FILE && futimens(ToFd(f), ts) == 0;
}

bool ProbePath(const char* path) {
    struct stat st;
    // Folders count too, and wildcards are not expanded.
    return path != nullptr && stat(path, &st) == 0;
}
