/* Stands in for a program of the system (rundll32.exe, regedit.exe) where a
   test wants to see how it was started: appends one line "PATH|COMMAND
   LINE" (its own full path, the command line it was given) to
   C:\recorded.txt and exits with 0. */
#include <windows.h>
#include <string.h>

int main(void) {
    char self[MAX_PATH];
    DWORD n = GetModuleFileNameA(NULL, self, sizeof self);
    const char* command = GetCommandLineA();
    HANDLE f = CreateFileA("C:\\recorded.txt", FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, NULL);
    if (f == INVALID_HANDLE_VALUE) return 1;
    DWORD written;
    WriteFile(f, self, n, &written, NULL);
    WriteFile(f, "|", 1, &written, NULL);
    WriteFile(f, command, (DWORD)strlen(command), &written, NULL);
    WriteFile(f, "\r\n", 2, &written, NULL);
    CloseHandle(f);
    return 0;
}
