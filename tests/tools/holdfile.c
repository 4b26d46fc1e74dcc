/* Holds a file open as a running program holds its own: read access, others
   may only read it (no write or delete sharing), so writing, deleting or
   renaming it fails with a sharing violation until the holder ends. With
   /x others may not even read it.
   Usage: holdfile.exe [/x] FILE [SECONDS]
   Prints "holding" once the file is open, then keeps it open until SECONDS
   (default 120) have passed or the process is killed.
   Exit code: 0 after the time, 1 when the file cannot be opened, 2 usage. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
    int first = 1;
    DWORD share = FILE_SHARE_READ;
    if (argc > 1 && strcmp(argv[1], "/x") == 0) {
        share = 0;
        first = 2;
    }
    if (argc - first < 1 || argc - first > 2) {
        fprintf(stderr, "usage: holdfile.exe [/x] FILE [SECONDS]\n");
        return 2;
    }
    DWORD seconds = argc - first == 2 ? (DWORD)strtoul(argv[first + 1], NULL, 10) : 120;
    HANDLE h = CreateFileA(argv[first], GENERIC_READ, share, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "holdfile: cannot open %s (error %lu)\n", argv[first], GetLastError());
        return 1;
    }
    printf("holding\n");
    fflush(stdout);
    Sleep(seconds * 1000);
    CloseHandle(h);
    return 0;
}
