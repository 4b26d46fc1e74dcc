/* Holds a file open as a running program holds its own: read access, others
   may only read it (no write or delete sharing), so writing, deleting or
   renaming it fails with a sharing violation until the holder ends.
   Usage: holdfile.exe FILE [SECONDS]
   Prints "holding" once the file is open, then keeps it open until SECONDS
   (default 120) have passed or the process is killed.
   Exit code: 0 after the time, 1 when the file cannot be opened, 2 usage. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: holdfile.exe FILE [SECONDS]\n");
        return 2;
    }
    DWORD seconds = argc == 3 ? (DWORD)strtoul(argv[2], NULL, 10) : 120;
    HANDLE h = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "holdfile: cannot open %s (error %lu)\n", argv[1], GetLastError());
        return 1;
    }
    printf("holding\n");
    fflush(stdout);
    Sleep(seconds * 1000);
    CloseHandle(h);
    return 0;
}
