// Before the first file is written: the required file, the install folder,
// free space and files in use, other languages' installations, the download
// queue, and opening the setup data for the transfer loop.
#include "base/windows_calls.h"

#include "base/bounded_format.h"
#include "base/host.h"
#include "base/registry.h"
#include "base/system_library.h"
#include "base/state.h"
#include "setupdata/entry_lists.h"
#include "setupdata/language.h"
#include "setupdata/loader.h"
#include "setupdata/reader.h"
#include "extension/extension.h"
#include "engine/engine.h"
#include "engine/variables.h"
#include "engine/volume_ahead.h"

// Decides whether an installation may start and sets up what the transfer loop works from.
// PrepareInstallation resets the state left by an earlier attempt, has AcceptDestination check the
// folder, rights, space and files in use, and then fixes each item's fate in DecideItems before
// opening the setup data. The steps share g_engine, the install folder in g_buf and g_targetPath,
// which ResolveItemPath refills for each item and ValidateInstallDir borrows as a work buffer.
// Refusals reach the caller as false, with the reason in g_setup.errorCode where there is one to
// show.
EngineState g_engine;

namespace {

constexpr DWORD UNINSTALLER_WAIT_MS = 3000;

typedef BOOL(WINAPI* FreeSpaceExFn)(LPCSTR, PULARGE_INTEGER, PULARGE_INTEGER, PULARGE_INTEGER);

// Rounds up to whole clusters: 5000 bytes at 4096 per cluster give 9095 / 4096 = 2 clusters, so
// 8192; 4096 stays 4096 and 0 stays 0. The cluster size must not be zero, which FreeDiskSpaceKb
// ensures by reporting at least 1 KB.
uint64_t RoundToClusters(uint64_t size, uint64_t cluster) { return (size + cluster - 1) / cluster * cluster; }

// Tests a folder by entering it, so a successful call also changes the process's current
// directory.
bool IsCurrentFolder(const char* path) { return SetCurrentDirectoryA(path) != 0; }

// Whether a registry entry of the current language writes under another
// root than the user's own. The list is walked plain and left scrambled.
bool WritesMachineKeys() {
    SetupData::Blob& list = g_data.registry[g_lang.index];
    if (list.data == nullptr) return false;
    ScrambleEntries(list.data, list.size, kf::CHUNK_REGISTRY_ENTRIES);
    EntryList cursor;
    Entry e;
    bool machine = false;
    OpenEntryList(list.data, list.size, &cursor);
    // Stops at the first entry with another root. The loop ends without a return so that the list
    // is scrambled again below whichever way it went.
    while (!machine && NextRegistryEntry(&cursor, &e))
        machine = RootKey(kf::LoadU32(e.head + kf::REGISTRY_ROOT)) != HKEY_CURRENT_USER;
    ScrambleEntries(list.data, list.size, kf::CHUNK_REGISTRY_ENTRIES);
    return machine;
}

// Whether the package writes where the whole machine is configured: the
// list of installed programs, the machine's keys (the remembered folder's
// and registry entries'), shared-library counts,
// registrations, fonts, the Windows and system folders, all users' desktop.
bool WritesMachineWide() {
    const LanguageRecord* language = g_lang.record;
    if (language->flags & kf::LANGF_REGISTER_UNINSTALL) return true;
    if ((language->flags & kf::LANGF_REMEMBER_REGISTRY) && RootKey(language->rootKeyIndex) != HKEY_CURRENT_USER)
        return true;
    if (WritesMachineKeys()) return true;
    // Items are counted whatever system they are meant for, so one that this run will pass over
    // can still make the package machine-wide.
    const uint8_t* item = g_lang.firstItem;
    for (uint32_t i = 0; i < g_lang.itemCount; ++i, item = NextItem(item)) {
        uint32_t kind = ItemTargetKind(item);
        if ((ItemFlags(item) & (kf::ITEM_SHARED_COUNT | kf::ITEM_REGISTER)) || kind == kf::TARGET_WINDOWS ||
            kind == kf::TARGET_SHARED_SYSTEM || kind == kf::TARGET_FONTS || kind == kf::TARGET_COMMON_DESKTOP)
            return true;
    }
    return false;
}

// Whether this run may write into dir (or, while it does not exist, into
// the nearest folder above it that does) and, when the package needs it,
// into HKEY_LOCAL_MACHINE. A run without the rights would otherwise fail
// half-way, or, unelevated on a system that redirects such writes, install
// into per-user copies and report success. Only a refusal counts: media
// that cannot be written and other failures are left to the later checks.
bool MayWrite(const char* dir) {
    char folder[kf::PATH_SIZE];
    CopyText(folder, dir, sizeof folder);
    StripBackslash(folder);
    // Climbs to the nearest existing folder: for C:\A\B\C with only C:\A present, it tries C:\A\B
    // and then stops at C:\A. When no backslash is left to cut at, as with a drive that is not
    // there, nothing has been refused and the answer is yes.
    for (;;) {
        DWORD attributes = GetFileAttributesA(folder);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) break;
        char* slash = LastBackslash(folder);
        if (!slash) return true;
        *slash = 0;
    }
    AppendBackslash(folder);
    size_t end = TextLength(folder);
    // Each try overwrites the name behind end, and the 16 bytes held back leave room for the
    // longest one, ~kst998.tmp with its terminator. A folder too long for that is not probed and
    // so not refused here.
    for (int i = 1; i <= 998 && end < kf::PATH_SIZE - 16; ++i) {  // a file of a new name, removed at once
        FormatBounded(folder + end, kf::PATH_SIZE - end, "~kst%d.tmp", i);
        bool taken;
        FileHandle probe = FileCreateNew(folder, &taken);
        if (probe != NO_FILE) {
            FileClose(probe);
            FileDelete(folder);
            break;
        }
        // A taken name moves on to the next number. Any other failure ends the probe, and access
        // denied alone counts as a refusal; the error code is read before another system call can
        // change it.
        if (!taken) {
            if (GetLastError() == ERROR_ACCESS_DENIED) return false;
            break;
        }
    }
    if (!WritesMachineWide()) return true;
    HKEY key;
    // Opening the key with the rights to create subkeys and set values is enough to learn whether
    // they are granted; nothing is written.
    LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_CREATE_SUB_KEY | KEY_SET_VALUE, &key);
    if (rc == ERROR_SUCCESS) RegCloseKey(key);
    return rc != ERROR_ACCESS_DENIED;
}

// Runs an uninstaller with /X, waits for it, then tries to delete it for a
// while: it may still be ending when the wait returns.
void RunOtherUninstaller(const char* path) {
    // The extra bytes hold the two quotes and the switch with its space, five characters in all;
    // the terminator is already counted in PATH_SIZE.
    char command[kf::PATH_SIZE + 8];
    CopyText(command, "\"", sizeof command);
    AppendText(command, path, sizeof command);
    AppendText(command, "\" /X", sizeof command);
    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (!CreateProcessA(path, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) return;
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    DWORD started = GetTickCount();
    MSG msg;
    // Deletes at least once and retries every 50 ms for about three seconds. The unsigned
    // difference stays right when the tick count wraps to zero during the wait.
    while (!DeleteFileA(path) && GetTickCount() - started < UNINSTALLER_WAIT_MS) {
        // Looking at the message queue keeps Windows from taking this thread's windows for hung;
        // PM_NOREMOVE leaves the messages for the normal loop.
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
        Sleep(50);
    }
    // its folder, when nothing else is left in it and this installation does
    // not go there
    char folder[kf::PATH_SIZE], target[kf::PATH_SIZE];
    CopyText(folder, path, sizeof folder);
    char* last = LastBackslash(folder);
    CopyText(target, g_buf.installDir, sizeof target);
    StripBackslash(target);
    // The folder is touched only once the uninstaller itself is gone, and RemoveDirectoryA refuses
    // a folder that still holds something. The target was stripped of its backslash above so that
    // it compares equal to a folder cut at its last one.
    if (last != nullptr && GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) {
        *last = 0;
        if (!SameTextNoCase(folder, target)) RemoveDirectoryA(folder);
    }
}

}  // namespace

// Tells whether the file at path already has the item's content, by size first and then by
// checksum. DecideItems uses it to avoid a needless download, and InstallItem to leave a file in
// use alone when it would be replaced by the same bytes.
bool TargetHoldsItem(const char* path, const uint8_t* item) {
    // A stored checksum of 0 proves nothing, so such an item counts as different without the file
    // being opened.
    uint32_t checksum = ItemField(item, kf::ITEM_CHECKSUM);
    if (checksum == 0) return false;
    FileHandle f = FileOpenRead(path);
    if (f == NO_FILE) return false;
    bool same = false;
    if (FileSize(f) == ItemField(item, kf::ITEM_FILE_SIZE)) {
        uint8_t buffer[8192];
        uint32_t remaining = ItemField(item, kf::ITEM_FILE_SIZE), sum = 0;
        same = true;
        // Reads in blocks of 8192 bytes, so 20000 bytes take 8192, 8192 and 3616. A failed read
        // clears same, which ends the loop and makes the answer no.
        while (remaining > 0 && same) {
            uint32_t n = remaining < sizeof buffer ? remaining : sizeof buffer;
            same = FileRead(f, buffer, n) == 0;
            sum = kf::RollingChecksum(sum, buffer, n);
            remaining -= n;
        }
        same = same && sum == checksum;
    }
    FileClose(f);
    return same;
}

// With no required file configured the check passes. The search goes through FindFirstFileA, so
// the expanded pattern may contain wildcards, and one match is enough.
bool CheckRequiredFile() {
    if (g_engine.requiredFileFound) return true;
    const char* pattern = g_data.settings.requiredFile;
    if (pattern == nullptr) return true;
    char path[kf::PATH_SIZE];
    ExpandVariables(path, pattern, sizeof path);
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(path, &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    return true;
}

// Returns 0 when the folder is accepted, -1 when the user declines to create it, and otherwise a
// message number or the extension's own answer. It rewrites g_buf.installDir in place: a full path
// that ends in a backslash on success, while a refusal can leave it without one.
int ValidateInstallDir() {
    char* dir = g_buf.installDir;
    StripBackslash(dir);
    if (dir[0] == 0) return kf::MSG_BAD_FOLDER;
    char* filePart = nullptr;
    // When the buffer is too small the call returns the size it needs, so a result of PATH_SIZE or
    // more means g_targetPath holds no usable path and the folder is kept as entered.
    DWORD n = GetFullPathNameA(dir, kf::PATH_SIZE, g_targetPath, &filePart);
    if (n > 0 && n < kf::PATH_SIZE) CopyText(dir, g_targetPath, kf::PATH_SIZE);
    int refused = CallExtension(EXTENSION_CHECK_FOLDER, nullptr, 0);
    if (refused != 0) return refused;
    // Preview mode skips this test because MayWrite creates a probe file on the disk.
    if (!g_setup.previewMode && !MayWrite(dir)) return kf::MSG_NO_RIGHTS;
    if (!IsCurrentFolder(dir)) {
        const char* question = LangText(kf::SECTION_MESSAGES, kf::MSG_CREATE_FOLDER);
        if (!g_setup.silent && question[0] != 0 &&
            ShowMessage(question, MSGBOX_YESNO | MSGBOX_ICONQUESTION) != ANSWER_YES)
            return -1;
        AppendBackslash(dir);
        // A preview accepts a folder that does not exist yet and leaves it uncreated.
        if (g_setup.previewMode) return 0;
        CreateFolderChain(dir);
        StripBackslash(dir);
        // Success is judged by entering the folder after the attempt, which covers every reason it
        // may not have come into being.
        if (!IsCurrentFolder(dir)) return kf::MSG_BAD_FOLDER;
    }
    AppendBackslash(dir);
    return 0;
}

int32_t FreeDiskSpaceKb(const char* path, uint32_t* clusterKb) {
    uint32_t clusterDummy;
    if (clusterKb == nullptr) clusterKb = &clusterDummy;
    *clusterKb = 1;
    if (path == nullptr || path[0] == 0) return -1;
    char root[kf::PATH_SIZE];
    CopyText(root, path, sizeof root);
    bool drive = root[0] != 0 && root[1] == ':' && root[2] == '\\';
    if (drive) root[3] = 0;
    int32_t result = -1;
    bool haveResult = false;
    FreeSpaceExFn freeSpaceEx = reinterpret_cast<FreeSpaceExFn>(KernelFunction("GetDiskFreeSpaceExA"));
    if (freeSpaceEx) {
        if (root[0] == '\\' && root[1] == '\\') AppendBackslash(root);
        else StripBackslash(root);
        ULARGE_INTEGER available, total, free;
        if (freeSpaceEx(root, &available, &total, &free)) {
            haveResult = true;
            result = available.HighPart >= 0x400 ? -2 : static_cast<int32_t>(available.QuadPart / 1024);
        }
    }
    if (haveResult && clusterKb == &clusterDummy) return result;
    if (drive) {
        root[3] = 0;
        root[2] = '\\';
    }
    DWORD sectorsPerCluster, bytesPerSector, freeClusters, totalClusters;
    if (!GetDiskFreeSpaceA(root, &sectorsPerCluster, &bytesPerSector, &freeClusters, &totalClusters)) return result;
    uint32_t clusterBytes = sectorsPerCluster * bytesPerSector;
    if (!haveResult) result = static_cast<int32_t>(static_cast<uint64_t>(clusterBytes / 256) * freeClusters / 4);
    *clusterKb = (clusterBytes + 1023) / 1024;
    if (*clusterKb == 0) *clusterKb = 1;
    return result;
}

int CheckSpaceAndUse() {
    uint32_t clusterKb = 1;
    int32_t free = FreeDiskSpaceKb(g_buf.installDir, &clusterKb);
    uint64_t cluster = static_cast<uint64_t>(clusterKb) * 1024;
    g_engine.readOnlyTargets = false;
    uint64_t total = 0, largest = 0;
    int result = 0;
    bool existingOnly = (g_lang.record->flags & kf::LANGF_SPACE_EXISTING_ONLY) != 0;
    // Files of one folder follow each other, and a folder that is not there
    // holds none of them: once asking gave "path not found", the rest of that
    // folder's files are known to be new without asking again.
    char missingFolder[kf::PATH_SIZE] = "";
    uint8_t* item = g_lang.firstItem;
    for (uint32_t i = 0; i < g_lang.itemCount; ++i, item = NextItem(item)) {
        uint32_t flags = ItemFlags(item);
        if ((flags & (kf::ITEM_ON_SOURCE | kf::ITEM_FOLDER)) || !(flags & kf::ITEM_OS_MASK & g_setup.osFamily))
            continue;
        uint64_t need = RoundToClusters(ItemField(item, kf::ITEM_FILE_SIZE), cluster);
        if (need > largest) largest = need;
        uint32_t kind = ItemTargetKind(item);
        if (existingOnly && kind != kf::TARGET_FONTS && !(flags & kf::ITEM_NOT_IN_USE)) {
            total += need;
            continue;
        }
        bool inUse = ResolveItemPath(item);
        if (g_targetPath[0] == 0) continue;
        char folder[kf::PATH_SIZE];
        CopyText(folder, g_targetPath, sizeof folder);
        if (char* last = LastBackslash(folder)) last[1] = 0;
        if (missingFolder[0] != 0 && SameTextNoCase(folder, missingFolder)) {
            total += need;
            continue;
        }
        WIN32_FILE_ATTRIBUTE_DATA found;
        if (!GetFileAttributesExA(g_targetPath, GetFileExInfoStandard, &found)) {
            if (GetLastError() == ERROR_PATH_NOT_FOUND) CopyText(missingFolder, folder, sizeof missingFolder);
            total += need;
            continue;
        }
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            total += need;
            continue;
        }
        uint64_t have =
            RoundToClusters((static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow, cluster);
        if (have < need) total += need - have;
        if (kind == kf::TARGET_FONTS) SetItemFlags(item, flags | kf::ITEM_KEEP_AT_UNINSTALL);
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_READONLY) && kind != kf::TARGET_FONTS)
            g_engine.readOnlyTargets = true;
        if ((flags & kf::ITEM_NOT_IN_USE) && !(result & SPACE_FILE_IN_USE) && (inUse || IsFileInUse(g_targetPath))) {
            result |= SPACE_FILE_IN_USE;
            SetErrorFile(g_targetPath);
        }
    }
    g_engine.clusterKb = clusterKb;
    g_engine.spareKb = UINT32_MAX;
    if (free != -1) {
        uint64_t requiredKb = (RoundToClusters(largest, cluster) + total) / 1024;
        if (requiredKb >= static_cast<uint32_t>(free)) result |= SPACE_SHORT;
        const uint64_t neededKb = total / 1024;
        if (free != -2)
            g_engine.spareKb = static_cast<uint32_t>(free) > neededKb ? static_cast<uint32_t>(free - neededKb) : 0;
    }
    return result;
}

// Finds each other language's installation through the uninstall name its data would register, and
// considers only languages whose first item is the uninstaller. Missing keys, unreadable values
// and files that are gone are passed over without an error.
void RemoveOtherLanguageInstalls() {
    for (int i = 0; i < g_data.languageCount; ++i) {
        if (i == g_lang.index) continue;
        const ItemList& list = g_data.items[i];
        const char* name = g_data.language[i].uninstallName;
        if (list.raw == nullptr || list.count == 0 || !(ItemStatus(list.first) & kf::STORED_UNINSTALLER) ||
            name == nullptr || name[0] == 0)
            continue;
        char keyPath[UNINSTALL_KEY_SIZE];
        UninstallKeyPath(name, keyPath);
        HKEY key;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) continue;
        char value[360];
        ZeroMemory(value, sizeof value);
        // The size passed leaves out the last byte of the zeroed buffer, so the text ends in a
        // zero even when the registry value was stored without one.
        DWORD size = sizeof value - 1, type = 0;
        LONG read = RegQueryValueExA(key, "UninstallString", nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
        RegCloseKey(key);
        if (read != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) continue;
        // written quoted by this program, unquoted by older ones
        char* path = value;
        size_t length = TextLength(value);
        if (value[0] == '"' && length >= 2 && value[length - 1] == '"') {
            value[length - 1] = 0;
            ++path;
        }
        if (FileExists(path)) RunOtherUninstaller(path);
    }
}

// Adds an item once, however often it is asked for: a downloaded base file can be queued for
// itself and again for its patch, and counting its size twice would distort the percentages in
// DownloadStep. If the array cannot be allocated the queue stays null, which DecideItems checks.
void QueueDownload(uint8_t* item) {
    if (g_engine.downloadQueue == nullptr) {
        g_engine.downloadQueue = static_cast<uint8_t**>(MemAllocZero((g_lang.itemCount + 1) * sizeof(uint8_t*)));
        if (g_engine.downloadQueue == nullptr) return;
    }
    for (uint32_t i = 0; i < g_engine.downloadQueued; ++i)
        if (g_engine.downloadQueue[i] == item) return;
    if (g_engine.downloadQueued >= g_lang.itemCount) return;
    g_engine.downloadQueue[g_engine.downloadQueued++] = item;
    g_engine.downloadTotal += ItemField(item, kf::ITEM_PACKED_SIZE);
}

void ReleaseEngine() {
    // The names go before the array that holds them, and the slot count is then cleared so that a
    // repeated call does not walk the freed array.
    for (uint32_t i = 0; i < g_engine.pendingSlots; ++i) MemFree(&g_engine.pendingNames[i]);
    MemFree(&g_engine.pendingNames);
    g_engine.pendingSlots = 0;
    MemFree(&g_engine.downloadQueue);
    g_engine.downloadQueued = g_engine.downloadCursor = 0;
}

namespace {

// The destination: the required file, a valid folder, enough space and no
// file in use. False with SetupError set.
bool AcceptDestination() {
    if (!CheckRequiredFile()) {
        g_setup.errorCode = kf::MSG_REQUIRED_FILE;
        return false;
    }
    g_engine.requiredFileFound = true;
    // A destination accepted once is not checked again, so a later attempt does not repeat the
    // folder question or the space check. The required file is confirmed before this point.
    if (g_engine.destinationAccepted) return true;
    g_setup.errorCode = ValidateInstallDir();
    if (g_setup.errorCode != 0) return false;
    // When both bits are set, the lack of space is the one reported.
    int checks = CheckSpaceAndUse();
    if (checks & SPACE_SHORT) {
        g_setup.errorCode = kf::MSG_NO_SPACE;
        return false;
    }
    if (checks & SPACE_FILE_IN_USE) {
        g_setup.errorCode = kf::MSG_FILE_IN_USE;
        return false;
    }
    g_engine.destinationAccepted = true;
    return true;
}

// Per-item decisions made once: items for other systems lose their
// registration and run settings; kept files are marked; downloads queued.
void DecideItems() {
    g_engine.downloadPhase = false;
    uint8_t* item = g_lang.firstItem;
    for (uint32_t i = 0; i < g_lang.itemCount; ++i, item = NextItem(item)) {
        uint32_t flags = ItemFlags(item);
        if ((flags & (kf::ITEM_ON_SOURCE | kf::ITEM_FOLDER)) || (ItemStatus(item) & kf::STORED_UNINSTALLER)) continue;
        if (!(flags & kf::ITEM_OS_MASK & g_setup.osFamily)) {
            SetItemFlags(item, flags & kf::ITEM_FOREIGN_OS_KEEP);
            continue;
        }
        bool inUse = ResolveItemPath(item);
        // InstallItem makes the same two tests, here and for an identical file in use, and leaves
        // such files alone, so downloading them would be wasted.
        if ((flags & kf::ITEM_ONLY_IF_ABSENT) && FileExists(g_targetPath)) continue;
        if (g_targetPath[0] == 0) continue;
        if (inUse && TargetHoldsItem(g_targetPath, item)) continue;
        // The refusal is stored as "only if absent", which makes InstallItem leave the existing
        // file alone without asking about versions again.
        if ((flags & (kf::ITEM_CHECK_VERSION | kf::ITEM_CHECK_LANGUAGE)) && !MayOverwrite(item)) {
            SetItemFlags(item, flags | kf::ITEM_ONLY_IF_ABSENT);
        } else if (flags & kf::ITEM_DOWNLOAD) {
            g_engine.downloadPhase = true;
            QueueDownload(item);
            // A patch is applied to its base file, so a base that is itself downloaded has to be
            // queued along with it.
            const uint8_t* owner = OwnerItem(item);
            if ((ItemStatus(item) & kf::STORED_PATCH) && owner && (ItemFlags(owner) & kf::ITEM_DOWNLOAD))
                QueueDownload(const_cast<uint8_t*>(owner));
        }
    }
    // Without a queue the separate download phase is dropped, and Transfer fetches each download
    // when its item's turn comes.
    if (g_engine.downloadPhase) {
        if (g_engine.downloadQueue) {
            g_engine.downloadCursor = 0;
            g_engine.downloadDone = 0;
        } else {
            g_engine.downloadPhase = false;
        }
    }
}

// Opens the setup file for the transfer loop; false with SetupError set.
bool OpenSetupData() {
    CopyText(g_buf.dataFile, g_setup.sourceDir, kf::PATH_SIZE);
    FileHandle data = FileOpenRead(g_buf.dataFile);
    if (data == NO_FILE) {
        g_setup.errorCode = kf::MSG_CANNOT_OPEN;
        SetErrorFile(g_buf.dataFile);
        return false;
    }
    StartDataReader(data, g_data.endMarkerSizePos, g_data.dataSize);
    StartVolumesAhead();
    return true;
}

}  // namespace

// Returns true once InstallStep can be called. A false result does not imply an error code: when
// the extension stops the installation at its start, errorCode is still 0.
bool PrepareInstallation() {
    ReleaseEngine();  // a second attempt starts from an empty queue
    DropQueue();
    g_engine.downloadTotal = g_engine.downloadDone = 0;
    // TakeNextItem raises the index before using it, so -1 makes item 0 the first.
    g_engine.itemIndex = -1;
    g_engine.nextItem = g_lang.firstItem;
    g_setup.errorCode = 0;
    g_reader.volumeNumber = 0;
    if (!AcceptDestination()) return false;
    // Runs after the destination is accepted, so a refused folder or a lack of space leaves the
    // other languages' installations in place.
    if (kf::LoadU32(g_data.settings.raw + kf::SET_FLAGS) & kf::SETTINGS_REMOVE_OTHER_LANGUAGES)
        RemoveOtherLanguageInstalls();
    g_engine.pendingSlots = g_lang.itemCount;
    // One slot per item, indexed by itemIndex when Place puts off a file; the extra one keeps the
    // size above zero when there are no items. On failure the slot count returns to 0 so that
    // ReleaseEngine does not walk a null array.
    g_engine.pendingNames = static_cast<char**>(MemAllocZero((g_lang.itemCount + 1) * sizeof(char*)));
    if (g_engine.pendingNames == nullptr) {
        g_setup.errorCode = kf::MSG_NO_MEMORY;
        g_engine.pendingSlots = 0;
        return false;
    }
    DecideItems();
    // Here 0 means stop, the reverse of the folder check, where 0 means accepted.
    if (CallExtension(EXTENSION_START_INSTALL, nullptr, 1) == 0) return false;
    if (!OpenSetupData()) return false;
    g_engine.installing = true;
    return true;
}
