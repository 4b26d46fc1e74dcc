// version.dll, by its full path in the system folder.
#include "base/windows_calls.h"

#include "base/system_library.h"
#include "engine/version_library.h"

namespace {
VersionLibrary g_versions;  // kept to the end of the process once loaded
bool g_versionsLoaded = false;

template <typename Fn>
Fn Lookup(HMODULE library, const char* name) {
    return library ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(library, name))) : nullptr;
}
}  // namespace

const VersionLibrary& Versions() {
    if (!g_versionsLoaded) {
        g_versionsLoaded = true;
        HMODULE library = LoadSystemLibrary("version.dll");
        g_versions.getFileVersionInfoSize = Lookup<GetFileVersionInfoSizeAFn>(library, "GetFileVersionInfoSizeA");
        g_versions.getFileVersionInfo = Lookup<GetFileVersionInfoAFn>(library, "GetFileVersionInfoA");
        g_versions.verQueryValue = Lookup<VerQueryValueAFn>(library, "VerQueryValueA");
        g_versions.verFindFile = Lookup<VerFindFileAFn>(library, "VerFindFileA");
    }
    return g_versions;
}
