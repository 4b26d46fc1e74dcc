/* A debug-output monitor as Windows' tools make one: it keeps the
   DBWIN_BUFFER section with its two events, runs a command line and prints
   every text that reaches it through OutputDebugString, a line each, then
   "exit N" with the program's exit code.
   Usage: dbwin.exe PROGRAM [ARGS...]   (the rest of the command line is
   passed as it stands). Exit code: 0 when the program ran, 1 otherwise. */
#include <windows.h>
#include <stdio.h>

#include "command_tail.h"

/* The section's layout: the writer's process id, then its text. */
struct Buffer {
    DWORD pid;
    char text[4096 - sizeof(DWORD)];
};

static void PrintText(const struct Buffer* b) {
    char text[sizeof b->text + 1];
    memcpy(text, b->text, sizeof b->text);
    text[sizeof b->text] = 0;
    size_t n = strlen(text);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) text[--n] = 0;
    printf("%s\n", text);
}

int main(void) {
    const char* p = CommandTail();
    if (!*p) {
        fprintf(stderr, "usage: dbwin.exe PROGRAM [ARGS...]\n");
        return 2;
    }
    static char command[32768];
    lstrcpynA(command, p, sizeof command);

    HANDLE ready = CreateEventA(NULL, FALSE, FALSE, "DBWIN_BUFFER_READY");
    HANDLE data = CreateEventA(NULL, FALSE, FALSE, "DBWIN_DATA_READY");
    HANDLE section =
        CreateFileMappingA(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, sizeof(struct Buffer), "DBWIN_BUFFER");
    const struct Buffer* buffer =
        section ? (const struct Buffer*)MapViewOfFile(section, FILE_MAP_READ, 0, 0, sizeof(struct Buffer)) : NULL;
    if (!ready || !data || !buffer) {
        fprintf(stderr, "dbwin: cannot make the monitor's objects (error %lu)\n", GetLastError());
        return 1;
    }

    STARTUPINFOA si;
    PROCESS_INFORMATION pi;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    if (!CreateProcessA(NULL, command, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) {
        fprintf(stderr, "dbwin: cannot start %s (error %lu)\n", command, GetLastError());
        return 1;
    }
    SetEvent(ready);
    HANDLE waits[2] = {data, pi.hProcess};
    for (;;) {
        DWORD which = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        if (which == WAIT_OBJECT_0) {
            PrintText(buffer);
            SetEvent(ready);
        } else {
            break;
        }
    }
    /* a text written just before the end */
    while (WaitForSingleObject(data, 0) == WAIT_OBJECT_0) {
        PrintText(buffer);
        SetEvent(ready);
    }
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    printf("exit %ld\n", (long)(LONG)code);
    fflush(stdout);
    return 0;
}
