// The package's extension library: written to a temporary file of its own,
// loaded from there by its full path, and called by ordinal on every call.
//
// The library runs inside the setup program, often with an administrator's
// rights, from a folder that other accounts may write to. So its file is
// made only where no file of that name exists, and between the writing and
// the loading nobody may swap its bytes: the loader cannot open a file that
// is still open for writing, so the file is closed, opened again sharing
// reading only (from then on no one can write, rename or delete it) and its
// bytes compared with the image before LoadLibrary maps it.
#include "base/windows_calls.h"

#include "base/host.h"
#include "base/own_folder.h"
#include "base/restart.h"
#include "base/state.h"
#include "base/windows_state.h"
#include "extension/extension.h"
#include "setupdata/loader.h"

namespace {

struct ExtensionState {
    HMODULE module;            // null when no library is loaded
    char path[kf::PATH_SIZE];  // its temporary file, deleted at release; empty when none
};
ExtensionState g_extension;

typedef int32_t(WINAPI* EntryPoint)(void* host, void* argument);

// True when the open file holds exactly the size bytes at image.
bool HoldsImage(FileHandle f, const uint8_t* image, uint32_t size) {
    if (FileSize(f) != size) return false;
    uint8_t block[1024];
    for (uint32_t at = 0; at < size;) {
        uint32_t n = size - at < sizeof block ? size - at : sizeof block;
        if (FileRead(f, block, n) != 0) return false;
        for (uint32_t i = 0; i < n; ++i)
            if (block[i] != image[at + i]) return false;
        at += n;
    }
    return true;
}

// The host record's fields that mirror state kept elsewhere; restartState,
// errorCode and systemError are the run's own and need nothing.
void FillHostRecord() {
    g_setup.hostInstance = reinterpret_cast<uintptr_t>(g_windows.instance);
    g_setup.hostMainWindow = reinterpret_cast<uintptr_t>(g_windows.mainWindow);
    g_setup.hostWizard = reinterpret_cast<uintptr_t>(g_windows.wizardFrame);
    g_setup.hostReserved = 0;
    g_setup.hostDataSize = g_data.extensionData.size;
    g_setup.hostData = reinterpret_cast<uintptr_t>(g_data.extensionData.data);
    g_setup.hostLanguageCount = static_cast<uint32_t>(g_data.languageCount);
    g_setup.hostLanguage = g_lang.index;
    g_setup.hostInstallDir = reinterpret_cast<uintptr_t>(g_buf.installDir);
    g_setup.hostErrorFile = reinterpret_cast<uintptr_t>(g_buf.errorFile);
    g_setup.hostPreviewMode = g_setup.previewMode;
    g_setup.hostSilent = g_setup.silent;
    g_setup.hostSourceDir = reinterpret_cast<uintptr_t>(g_setup.sourceDir);
}

}  // namespace

void LoadExtension() {
    SetupData::Blob& image = g_data.extensionLibrary;
    if (!image.data || g_extension.module) return;
    char* path = g_extension.path;
    FileHandle file = MakeTempFile(path, "tmp%d.tmp");
    if (file == NO_FILE) {
        path[0] = 0;  // the name tried last is another program's
        return;
    }
    // by its full path: the loader would look a relative name up along its search path
    char full[kf::PATH_SIZE];
    DWORD n = GetFullPathNameA(path, sizeof full, full, nullptr);
    bool ok = n > 0 && n < sizeof full && FileWrite(file, image.data, image.size) == FILE_WRITTEN;
    if (ok) CopyText(path, full, kf::PATH_SIZE);
    FileClose(file);
    FileHandle held = ok ? FileOpenRead(path) : NO_FILE;  // from here on no one else may write it
    if (held != NO_FILE && HoldsImage(held, image.data, image.size)) {
        g_extension.module = LoadLibraryExA(path, nullptr, 0);
        if (reinterpret_cast<uintptr_t>(g_extension.module) < 32) g_extension.module = nullptr;
    }
    FileClose(held);
    MemFree(&image.data);
    image.size = 0;
    CallExtension(EXTENSION_LOADED, nullptr, 1);
}

int CallExtension(int entry, void* argument, int absentAnswer) {
    if (!g_extension.module) return absentAnswer;
    // looked up on each call; nothing is kept of a library but its handle
    EntryPoint call = reinterpret_cast<EntryPoint>(
        reinterpret_cast<void*>(GetProcAddress(g_extension.module, MAKEINTRESOURCEA(static_cast<WORD>(entry)))));
    if (!call) return absentAnswer;
    FillHostRecord();
    return call(&g_setup, argument);
}

void UnloadExtension() {
    if (g_extension.module) {
        CallExtension(EXTENSION_UNLOADING, nullptr, 1);
        FreeLibrary(g_extension.module);
        g_extension.module = nullptr;
    }
    // A file the system still maps (a library that loaded itself again)
    // goes at the next restart.
    if (g_extension.path[0] && !FileDelete(g_extension.path)) ScheduleAtRestart(nullptr, g_extension.path);
    g_extension.path[0] = 0;
}
