// The windows of the run and the trace that tools watching it read.
#include "base/windows_state.h"

#include <string.h>

#include "base/system_library.h"

SetupWindows g_windows;

namespace {

// Whether anything receives the trace: a debugger, a monitor that keeps
// the DBWIN_BUFFER section, or Wine's debugstr channel. With none,
// OutputDebugStringA still raises an exception and looks for that section
// on every call (about 40 microseconds under Wine: 30 ms for a package of
// 800 files), so this is asked once, at the first line.
bool Listened() {
    static int listened = -1;
    if (listened < 0) {
        typedef BOOL(WINAPI * DebuggerFn)();
        // not in Windows 95's kernel32
        DebuggerFn debugger = reinterpret_cast<DebuggerFn>(KernelFunction("IsDebuggerPresent"));
        HANDLE monitor = OpenFileMappingA(FILE_MAP_READ, FALSE, "DBWIN_BUFFER");
        if (monitor != nullptr) CloseHandle(monitor);
        char channels[256];
        DWORD n = GetEnvironmentVariableA("WINEDEBUG", channels, sizeof channels);
        bool wine = n != 0 && n < sizeof channels && strstr(channels, "+debugstr");
        listened = (debugger != nullptr && debugger()) || monitor != nullptr || wine;
    }
    return listened != 0;
}

}  // namespace

void Trace(const char* text) {
    if (Listened()) OutputDebugStringA(text);
}
