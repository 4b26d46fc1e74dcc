/* Runs a Windows command line, waits for it and prints its exit code as a
   signed 32-bit number (wine hands only the low 8 bits to the shell).
   Usage: runexit.exe PROGRAM [ARGS...]   (the rest of the command line is
   passed as it stands), or runexit.exe alone with the whole command line in
   the environment variable RUNEXIT_COMMAND: wine re-quotes its own
   arguments, so tests of command-line parsing pass theirs that way.
   Exit code: 0 when the program ran, 1 otherwise. */
#include <windows.h>
#include <stdio.h>

#include "command_tail.h"

int main(void) {
    static char command[32768];
    const char* p = CommandTail();
    if (*p) {
        lstrcpynA(command, p, sizeof command);
    } else if (!GetEnvironmentVariableA("RUNEXIT_COMMAND", command, sizeof command) || !command[0]) {
        fprintf(stderr, "usage: runexit.exe PROGRAM [ARGS...]  (or RUNEXIT_COMMAND=...)\n");
        return 2;
    }
    /* the program under test must not see the variable meant for us */
    SetEnvironmentVariableA("RUNEXIT_COMMAND", NULL);
    STARTUPINFOA si;
    PROCESS_INFORMATION pi;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    /* Wine now and then fails a start with an internal error (1359) when
       the machine is busy; a later try starts the program as usual */
    BOOL started = FALSE;
    DWORD error = 0;
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
        if (attempt > 0) Sleep(500);
        started = CreateProcessA(NULL, command, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi);
        error = started ? 0 : GetLastError();
        if (!started && error != ERROR_INTERNAL_ERROR) break;
    }
    if (!started) {
        fprintf(stderr, "runexit: cannot start %s (error %lu)\n", command, error);
        return 1;
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    printf("exit %ld\n", (long)(LONG)code);
    fflush(stdout);
    return 0;
}
