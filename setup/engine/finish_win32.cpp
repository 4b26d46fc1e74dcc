// The end of an installation: commit or roll back, append the uninstall log
// to the installed uninstaller, register the package for removal, remember
// the install folder, and hand over to the system integration steps.
#include "base/windows_calls.h"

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

// REG_SZ values with their terminating zero, which every reader of the list
// of installed programs expects.
void SetTextValue(HKEY key, const char* name, const char* text) {
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), static_cast<DWORD>(TextLength(text) + 1));
}

void RegisterUninstall(const LanguageRecord* language) {
    if (!(language->flags & kf::LANGF_REGISTER_UNINSTALL) || language->uninstallName == nullptr ||
        language->uninstallName[0] == 0)
        return;
    char keyPath[UNINSTALL_KEY_SIZE];
    UninstallKeyPath(language->uninstallName, keyPath);
    HKEY key;
    if (CreateKey(HKEY_LOCAL_MACHINE, keyPath, &key) != ERROR_SUCCESS) return;
    SetTextValue(key, "DisplayName", language->uninstallName);
    // quoted: the system starts it through a command line, where an unquoted
    // "C:\Program Files\..." would first run C:\Program.exe
    char command[kf::PATH_SIZE + 2];
    CopyText(command, "\"", sizeof command);
    AppendText(command, g_buf.uninstaller, sizeof command);
    AppendText(command, "\"", sizeof command);
    SetTextValue(key, "UninstallString", command);
    RegCloseKey(key);
}

// Reads back what was appended from the log's first header at start: the
// UninstallFiles chunk, any UninstallShortcuts chunk, dataSize bytes of
// UninstallData and the final EndMarker, which must end the file.
bool LogWrittenWhole(FileHandle file, int64_t start, uint32_t dataSize) {
    int64_t end = FileSize(file), at = start;
    uint8_t header[kf::CHUNK_HEADER_SIZE];
    for (int chunk = 0; chunk < 2; ++chunk) {
        if (FileSeek(file, at, SEEK_FROM_START) != at || FileRead(file, header, sizeof header) != 0) return false;
        uint16_t kind = kf::LoadU16(header);
        if (kind != (chunk == 0 ? kf::CHUNK_UNINSTALL_FILES : kf::CHUNK_UNINSTALL_SHORTCUTS)) break;
        at += kf::CHUNK_HEADER_SIZE + kf::LoadU32(header + 4);
        if (at > end) return false;
    }
    at += dataSize;
    return at + kf::CHUNK_HEADER_SIZE == end && FileSeek(file, at, SEEK_FROM_START) == at &&
           FileRead(file, header, sizeof header) == 0 && kf::LoadU16(header) == kf::CHUNK_END &&
           (kf::LoadU16(header + 2) & kf::END_FLAG_HAS_LOG);
}

// Appends the log behind the uninstaller's final EndMarker header, which the
// log's first header replaces, and reads it back; only a log written whole
// gets the package registered for removal. A log that cannot be written is
// an error of the installation: an uninstaller whose log is cut removes
// nothing, and its files would stay behind unnoticed.
void AppendUninstallLog(const LanguageRecord* language) {
    FileHandle file = FileOpenReadWrite(g_buf.uninstaller);
    if (file == NO_FILE) {
        CreateShortcuts(NO_FILE);
        FailWith(kf::MSG_CANNOT_WRITE, g_buf.uninstaller);
        return;
    }
    int64_t end = FileSeek(file, 0, SEEK_FROM_END);
    AppendBackslash(g_buf.installDir);
    uint8_t zero[4] = {0, 0, 0, 0};
    uint32_t count = 0;
    int written = end >= static_cast<int64_t>(kf::CHUNK_HEADER_SIZE) ? FileWrite(file, zero, 4) : FILE_WRITE_FAILED;
    uint8_t* item = g_lang.firstItem;
    for (uint32_t i = 0; written == FILE_WRITTEN && i < g_lang.itemCount; ++i, item = NextItem(item)) {
        ResolveItemPath(item);
        if (g_targetPath[0] == 0 || !IsLoggedItem(item)) continue;
        if (!AppendFileEntry(file, g_buf.installDir, g_targetPath, LogEntryFlags(item))) written = FILE_WRITE_FAILED;
        ++count;
    }
    if (written == FILE_WRITTEN) {
        int64_t size = FileTell(file) - end;
        uint8_t countBytes[4];
        kf::StoreU32(countBytes, count);
        if (FileSeek(file, end - kf::CHUNK_HEADER_SIZE, SEEK_FROM_START) < 0 ||
            !WriteChunkHeader(file, kf::CHUNK_UNINSTALL_FILES, 0, static_cast<uint32_t>(size)) ||
            FileWrite(file, countBytes, 4) != FILE_WRITTEN || FileSeek(file, size - 4, SEEK_FROM_CURRENT) < 0)
            written = FILE_WRITE_FAILED;
    }
    CreateShortcuts(written == FILE_WRITTEN ? file : NO_FILE);
    const SetupData::Blob& data = g_data.uninstallData[g_lang.index];
    uint32_t dataSize = data.data != nullptr ? data.size : 0;
    if (written == FILE_WRITTEN && dataSize != 0) written = FileWrite(file, data.data, dataSize);
    if (written == FILE_WRITTEN && !WriteChunkHeader(file, kf::CHUNK_END, kf::END_FLAG_HAS_LOG, 0))
        written = FILE_WRITE_FAILED;
    bool whole = written == FILE_WRITTEN && FlushFileBuffers(static_cast<HANDLE>(file)) &&
                 LogWrittenWhole(file, end - kf::CHUNK_HEADER_SIZE, dataSize);
    FileClose(file);
    if (whole) RegisterUninstall(language);
    else FailWith(written == FILE_SHORT ? kf::MSG_DISK_FULL : kf::MSG_CANNOT_WRITE, g_buf.uninstaller);
}

void RememberInstallDir(const LanguageRecord* language) {
    StripBackslash(g_buf.installDir);
    if ((language->flags & kf::LANGF_REMEMBER_REGISTRY) && language->folderKey != nullptr) {
        HKEY key;
        if (CreateKey(RootKey(language->rootKeyIndex), language->folderKey, &key) == ERROR_SUCCESS) {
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
        if (g_setup.errorCode == 0) RunItemsInRun(1, RUN_ALL);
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
