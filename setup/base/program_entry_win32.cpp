// The entry point of the setup program and the uninstaller, in place of the
// C runtime's startup code (linked with -nostartfiles): neither program has
// thread-local data, atexit handlers, pseudo-relocations or arguments in
// argv form, so the runtime's start-up and shut-down work would be dead
// weight in every setup file. WinMain gets what the runtime would give it,
// and its result ends the process.
#include "base/windows_calls.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;  // placed by the linker at the image's base address
// The linker's list of static constructors: -1, the constructors, 0.
extern "C" void (*__CTOR_LIST__[])();

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand);

// The loader may enter with the stack aligned to 4 bytes only on x86, where
// the compiler expects 16.
extern "C" __attribute__((force_align_arg_pointer, used)) void WinMainCRTStartup() {
    for (void (**c)() = __CTOR_LIST__ + 1; *c; ++c) (*c)();  // there are none today, but should one come
    STARTUPINFOA startup;
    startup.cb = sizeof startup;
    GetStartupInfoA(&startup);
    int show = (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : SW_SHOWDEFAULT;
    ExitProcess(static_cast<UINT>(WinMain(reinterpret_cast<HINSTANCE>(&__ImageBase), nullptr, nullptr, show)));
}
