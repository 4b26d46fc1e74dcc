/* Runs a Windows command line, waits for it and prints its exit code as a
   signed 32-bit number (wine hands only the low 8 bits to the shell).
   Usage: runexit.exe PROGRAM [ARGS...]   (the rest of the command line is
   passed as it stands). Exit code: 0 when the program ran, 1 otherwise. */
#include <windows.h>
#include <stdio.h>

int main(void) {
    const char* p = GetCommandLineA();
    if (*p == '"') {
        ++p;
        while (*p && *p != '"') ++p;
        if (*p) ++p;
    } else {
        while (*p && *p != ' ' && *p != '\t') ++p;
    }
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p) {
        fprintf(stderr, "usage: runexit.exe PROGRAM [ARGS...]\n");
        return 2;
    }
    char command[32768];
    lstrcpynA(command, p, sizeof command);
    STARTUPINFOA si;
    PROCESS_INFORMATION pi;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    if (!CreateProcessA(NULL, command, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) {
        fprintf(stderr, "runexit: cannot start %s (error %lu)\n", command, GetLastError());
        return 1;
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    printf("exit %ld\n", (long)(LONG)code);
    fflush(stdout);
    return 0;
}
