// The end of an installation: commit or roll back, append the uninstall log
// to the installed uninstaller, register the package for removal, remember
// the install folder, and hand over to the system integration steps.
#include <windows.h>

#include "base/registry.h"
#include "base/system_library.h"
#include "base/state.h"
#include "base/uninstall_log.h"
#include "setupdata/loader.h"
#include "setupdata/reader.h"
#include "extension/extension.h"
#include "engine/callouts.h"
#include "engine/engine.h"
#include "engine/progress.h"

namespace {

// A REG_SZ value stored without its terminating zero, as the list of
// installed programs has always been given it.
void SetTextValue(HKEY key, const char* name, const char* text) {
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), static_cast<DWORD>(TextLength(text)));
}

void RegisterUninstall(const LanguageRecord* language) {
    if (!(language->flags & kf::LANGF_REGISTER_UNINSTALL) || language->uninstallName == nullptr ||
        language->uninstallName[0] == 0)
        return;
    char keyPath[UNINSTALL_KEY_SIZE];
    UninstallKeyPath(language->uninstallName, keyPath);
    HKEY key;
    if (RegCreateKeyA(HKEY_LOCAL_MACHINE, keyPath, &key) != ERROR_SUCCESS) return;
    SetTextValue(key, "DisplayName", language->uninstallName);
    SetTextValue(key, "UninstallString", g_buf.uninstaller);
    RegCloseKey(key);
}

// Appends the log behind the uninstaller's final EndMarker header, which the
// log's first header replaces.
void AppendUninstallLog(const LanguageRecord* language) {
    FileHandle file = FileOpenReadWrite(g_buf.uninstaller);
    if (file == NO_FILE) {
        CreateShortcuts(NO_FILE);
        RegisterUninstall(language);
        return;
    }
    int64_t end = FileSeek(file, 0, SEEK_FROM_END);
    AppendBackslash(g_buf.installDir);
    uint8_t zero[4] = {0, 0, 0, 0};
    uint32_t count = 0;
    bool ok = end >= static_cast<int64_t>(kf::CHUNK_HEADER_SIZE) && FileWrite(file, zero, 4) == 0;
    uint8_t* item = g_lang.firstItem;
    for (uint32_t i = 0; ok && i < g_lang.itemCount; ++i, item = NextItem(item)) {
        ResolveItemPath(item);
        if (g_targetPath[0] == 0 || !IsLoggedItem(item)) continue;
        ok = AppendFileEntry(file, g_buf.installDir, g_targetPath, LogEntryFlags(item));
        ++count;
    }
    if (ok) {
        int64_t size = FileTell(file) - end;
        uint8_t countBytes[4];
        kf::StoreU32(countBytes, count);
        ok = FileSeek(file, end - kf::CHUNK_HEADER_SIZE, SEEK_FROM_START) >= 0 &&
             WriteChunkHeader(file, kf::CHUNK_UNINSTALL_FILES, 0, static_cast<uint32_t>(size)) &&
             FileWrite(file, countBytes, 4) == 0 && FileSeek(file, size - 4, SEEK_FROM_CURRENT) >= 0;
    }
    CreateShortcuts(ok ? file : NO_FILE);
    RegisterUninstall(language);
    if (ok) {
        const SetupData::Blob& data = g_data.uninstallData[g_lang.index];
        if (data.data != nullptr && data.size != 0) FileWrite(file, data.data, data.size);
        WriteChunkHeader(file, kf::CHUNK_END, kf::END_FLAG_HAS_LOG, 0);
    }
    FileClose(file);
}

void RememberInstallDir(const LanguageRecord* language) {
    StripBackslash(g_buf.installDir);
    if ((language->flags & kf::LANGF_REMEMBER_REGISTRY) && language->folderKey != nullptr) {
        HKEY key;
        if (RegCreateKeyA(RootKey(language->rootKeyIndex), language->folderKey, &key) == ERROR_SUCCESS) {
            RegSetValueExA(key, language->folderValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(g_buf.installDir),
                           static_cast<DWORD>(TextLength(g_buf.installDir) + 1));
            RegCloseKey(key);
        }
    }
    if ((language->flags & kf::LANGF_REMEMBER_INI) && language->iniFile && language->iniSection && language->iniKey) {
        WritePrivateProfileStringA(language->iniSection, language->iniKey, g_buf.installDir, language->iniFile);
        WritePrivateProfileStringA(nullptr, nullptr, nullptr, language->iniFile);
    }
    ApplyIniEntries();
    ApplyRegistryEntries();
    ApplyTextEdits();
    AppendBackslash(g_buf.installDir);
}

}  // namespace

void UninstallKeyPath(const char* name, char* out) {
    CopyText(out, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\", UNINSTALL_KEY_SIZE);
    AppendText(out, name, UNINSTALL_KEY_SIZE);
}

void FinishInstallation() {
    if (g_setup.errorCode != 0 || !g_engine.installing) RemoveTemporaryFiles();
    else CommitPendingFiles();
    CloseDataReader();
    CallExtension(EXTENSION_INSTALL_ENDED, reinterpret_cast<void*>(static_cast<intptr_t>(g_setup.errorCode)), 0);
    ReleaseDownloader();
    if (g_setup.errorCode == 0) {
        const LanguageRecord* language = g_lang.record;
        if (g_buf.uninstaller[0] != 0) AppendUninstallLog(language);
        else CreateShortcuts(NO_FILE);
        if (!g_setup.previewMode) RememberInstallDir(language);
        RunItemsInRun(1, RUN_ALL);
    }
    if (!g_setup.previewMode) ShowFinishPage();  // a preview keeps its one page
    g_engine.installing = false;
    ReleaseEngine();
}

// Programs wait for the restart when an item runs after it: run kind 3 or
// higher, or run kind 1 or 2 marked for after the restart.
bool HasProgramsAfterRestart() {
    const uint8_t* item = g_lang.firstItem;
    for (uint32_t i = 0; i < g_lang.itemCount; ++i, item = NextItem(item)) {
        int kind = RunKind(item);
        if (kind >= 3 || ((kind == 1 || kind == 2) && (ItemFlags(item) & kf::ITEM_AFTER_RESTART))) return true;
    }
    return false;
}
