/* A program for the tests of running programs: records that it ran. Appends
   to runmark.log in its own folder the line
       ran NAME|CURRENT FOLDER|ARGUMENTS
   (NAME: its own file name; ARGUMENTS: its command line behind its own
   name, as it was given). With /sleep=MS among the arguments it then waits
   that long and appends "ended NAME". With /child=MS it starts a copy of
   itself with /sleep=MS and ends at once: its file then stays in use for
   that long after it ended. A window-less GUI program, so that starting it
   opens no console. Exit code 0. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void append(const char* log, const char* line) {
    for (int tries = 0; tries < 50; ++tries) {
        HANDLE h = CreateFileA(log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, NULL);
        if (h != INVALID_HANDLE_VALUE) {
            DWORD written;
            WriteFile(h, line, (DWORD)strlen(line), &written, NULL);
            WriteFile(h, "\r\n", 2, &written, NULL);
            CloseHandle(h);
            return;
        }
        Sleep(20);
    }
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR tail, int show) {
    (void)instance, (void)previous, (void)tail, (void)show;
    char self[MAX_PATH], log[MAX_PATH], folder[MAX_PATH], line[4096];
    if (!GetModuleFileNameA(NULL, self, sizeof self)) return 1;
    char* name = strrchr(self, '\\') ? strrchr(self, '\\') + 1 : self;
    size_t base = (size_t)(name - self);
    memcpy(log, self, base);
    strcpy(log + base, "runmark.log");
    if (!GetCurrentDirectoryA(sizeof folder, folder)) folder[0] = 0;
    /* the arguments: what follows the program's own name, quoted or not */
    const char* args = GetCommandLineA();
    if (*args == '"') {
        args = strchr(args + 1, '"');
        args = args ? args + 1 : "";
    } else {
        while (*args && *args != ' ' && *args != '\t') ++args;
    }
    while (*args == ' ' || *args == '\t') ++args;
    snprintf(line, sizeof line, "ran %s|%s|%s", name, folder, args);
    append(log, line);
    const char* child = strstr(args, "/child=");
    if (child) {
        char command[MAX_PATH + 40];
        snprintf(command, sizeof command, "\"%s\" /sleep=%lu", self, strtoul(child + 7, NULL, 10));
        STARTUPINFOA si;
        PROCESS_INFORMATION pi;
        ZeroMemory(&si, sizeof si);
        si.cb = sizeof si;
        if (CreateProcessA(NULL, command, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) {
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
        }
        return 0;
    }
    const char* sleep = strstr(args, "/sleep=");
    if (sleep) {
        Sleep((DWORD)strtoul(sleep + 7, NULL, 10));
        snprintf(line, sizeof line, "ended %s", name);
        append(log, line);
    }
    return 0;
}
