// Putting new files in place: replacing a target at once, recognising an
// in-use target that already holds the same bytes, scheduling the rest for
// the next restart; the deferred files' commit and the rollback.
#include "base/windows_calls.h"
#include <string.h>

#include "base/host.h"
#include "base/restart.h"
#include "base/state.h"
#include "setupdata/loader.h"
#include "setupdata/reader.h"
#include "extension/extension.h"
#include "engine/callouts.h"
#include "engine/engine.h"

namespace {

constexpr uint32_t COMPARE_HALF = 8192;

// A target that another program holds: Windows answers the deletion with
// access denied or, for a file open without delete sharing, a sharing
// violation. Both mean "in use" here.
bool HeldByOthers(DWORD error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

bool SameContent(const char* target, const char* tempPath, uint32_t fileSize) {
    FileHandle a = FileOpenRead(target);
    if (a == NO_FILE) return false;
    bool same = false;
    if (FileSize(a) == fileSize) {
        FileHandle b = FileOpenRead(tempPath);
        uint8_t* buffer = b != NO_FILE ? static_cast<uint8_t*>(MemAlloc(2 * COMPARE_HALF)) : nullptr;
        if (buffer != nullptr) {
            same = true;
            for (uint32_t remaining = fileSize; remaining > 0 && same;) {
                uint32_t n = remaining < COMPARE_HALF ? remaining : COMPARE_HALF;
                same = FileRead(a, buffer, n) == 0 && FileRead(b, buffer + COMPARE_HALF, n) == 0 &&
                       memcmp(buffer, buffer + COMPARE_HALF, n) == 0;
                remaining -= n;
            }
            MemFree(&buffer);
        }
        if (b != NO_FILE) FileClose(b);
    }
    FileClose(a);
    return same;
}

// The target is gone (or was never there) and the rename failed: the
// replacement waits for the restart, or the item fails.
void ScheduleOrFail(uint8_t* item, const char* tempPath) {
    if (ScheduleAtRestart(g_targetPath, tempPath)) {
        g_setup.restartState = RESTART_NEEDED;
        SetItemStatus(item, kf::STATUS_AT_RESTART);
    } else {
        SetItemStatus(item, kf::STATUS_FAILED);
    }
}

char*& PendingName(uint32_t index) { return g_engine.pendingNames[index]; }

void ReleasePending(uint8_t* item, uint32_t index, bool deleteFile) {
    if (index < g_engine.pendingSlots && PendingName(index) != nullptr) {
        if (deleteFile) FileDelete(PendingName(index));
        MemFree(&PendingName(index));
    }
    kf::StoreU32(item + kf::ITEM_PENDING_TEMP, 0);
}

}  // namespace

bool IntegratePlacedItem(const uint8_t* item, bool registerUnchanged) {
    uint16_t status = ItemStatus(item);
    uint32_t flags = ItemFlags(item);
    bool placed = status == kf::STATUS_UPDATED || status == kf::STATUS_INSTALLED;
    if (ItemTargetKind(item) != kf::TARGET_INSTALL_DIR && (flags & kf::ITEM_SHARED_COUNT) &&
        (placed || status == kf::STATUS_UNCHANGED || status == kf::STATUS_AT_RESTART))
        AddSharedReference(item);
    if (ItemTargetKind(item) == kf::TARGET_FONTS && placed) InstallFont(g_targetPath);
    bool registration =
        placed || status == kf::STATUS_AT_RESTART || (status == kf::STATUS_UNCHANGED && registerUnchanged);
    return !(flags & kf::ITEM_REGISTER) || !registration || RegisterComponent(item);
}

void SetReadOnly(const char* path, bool on) {
    DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    SetFileAttributesA(path, on ? attributes | FILE_ATTRIBUTE_READONLY : attributes & ~FILE_ATTRIBUTE_READONLY);
}

void ReplaceTarget(uint8_t* item, const char* tempPath, FileHandle* openTemp) {
    SetItemStatus(item, kf::STATUS_FAILED);
    // Most targets are new: the rename alone finds that out, with one lookup
    // of the target's name where asking first takes two. A rename never
    // replaces an existing file, so a target that is there stays untouched.
    // Through the open handle it is one call where going by name opens the
    // file once more; where that cannot be done, by name.
    bool renamed = openTemp != nullptr && FileRenameOpen(*openTemp, g_targetPath);
    if (openTemp != nullptr) {
        FileClose(*openTemp);
        *openTemp = NO_FILE;
    }
    if (renamed || MoveFileA(tempPath, g_targetPath)) {
        SetItemStatus(item, kf::STATUS_INSTALLED);
        return;
    }
    DWORD attributes = GetFileAttributesA(g_targetPath);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        ScheduleOrFail(item, tempPath);
        return;
    }
    const bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (readOnly) SetReadOnly(g_targetPath, false);
    if (g_setup.isNtPlatform) {
        // One call swaps the old file for the new: whatever happens, the
        // target is the one or the other. It fails where the deletion would.
        if (MoveFileExA(tempPath, g_targetPath, MOVEFILE_REPLACE_EXISTING)) {
            if (readOnly) SetReadOnly(g_targetPath, true);
            SetItemStatus(item, kf::STATUS_UPDATED);
            return;
        }
    } else if (DeleteFileA(g_targetPath)) {
        // Windows 95 to Me have no MoveFileEx: the old file goes first
        if (!MoveFileA(tempPath, g_targetPath)) {
            ScheduleOrFail(item, tempPath);
            return;
        }
        if (readOnly) SetReadOnly(g_targetPath, true);
        SetItemStatus(item, kf::STATUS_UPDATED);
        return;
    }
    DWORD error = GetLastError();
    if (readOnly) SetReadOnly(g_targetPath, true);  // the target stays as it was
    if (readOnly || HeldByOthers(error)) {
        CompareOrSchedule(item, tempPath);
        return;
    }
    // The replacement failed for another reason: the rename decides.
    if (!MoveFileA(tempPath, g_targetPath)) {
        ScheduleOrFail(item, tempPath);
        return;
    }
    SetItemStatus(item, kf::STATUS_INSTALLED);
}

void CompareOrSchedule(uint8_t* item, const char* tempPath) {
    if (SameContent(g_targetPath, tempPath, ItemField(item, kf::ITEM_FILE_SIZE))) {
        FileDelete(tempPath);
        SetItemStatus(item, kf::STATUS_UPDATED);
        return;
    }
    if (ScheduleAtRestart(g_targetPath, tempPath)) {
        g_setup.restartState = RESTART_NEEDED;
        SetItemStatus(item, kf::STATUS_AT_RESTART);
    }
}

void CommitPendingFiles() {
    uint8_t* item = g_lang.firstItem;
    for (uint32_t i = 0; i < g_lang.itemCount; ++i, item = NextItem(item)) {
        if (i >= g_engine.pendingSlots || PendingName(i) == nullptr) continue;
        const char* pending = PendingName(i);
        bool failed = g_setup.errorCode != 0;
        if (!failed) {
            ResolveItemPath(item);
            failed = g_targetPath[0] == 0;
        }
        if (failed) {
            ReleasePending(item, i, true);
            continue;
        }
        bool registration = RegistersItself(item);
        if (FileExists(g_targetPath) && IsFileInUse(g_targetPath)) {
            if (!ScheduleAtRestart(g_targetPath, pending)) {
                g_setup.errorCode = kf::MSG_NOT_PLACED;
                SetErrorFile(g_targetPath);
                ReleasePending(item, i, true);
                continue;
            }
            g_setup.restartState = RESTART_NEEDED;
            SetItemStatus(item, kf::STATUS_AT_RESTART);
        } else {
            if (registration) CallRegistrationEntry(g_targetPath, false);
            ReplaceTarget(item, pending);
            if (ItemStatus(item) == kf::STATUS_FAILED) {
                g_setup.errorCode = kf::MSG_NOT_PLACED;
                SetErrorFile(g_targetPath);
                if (registration) CallRegistrationEntry(g_targetPath, true);
                ReleasePending(item, i, true);
                continue;
            }
        }
        if (ItemField(item, kf::ITEM_EXTRA_FLAGS) & kf::EXTRA_READ_ONLY)
            SetReadOnly(ItemStatus(item) == kf::STATUS_AT_RESTART ? pending : g_targetPath, true);
        if (!IntegratePlacedItem(item, false)) {
            g_setup.errorCode = kf::MSG_NOT_PLACED;
            SetErrorFile(g_targetPath);
            ReleasePending(item, i, true);
            continue;
        }
        ReleasePending(item, i, false);
    }
}

void RemoveTemporaryFiles() {
    uint8_t* item = g_lang.firstItem;
    for (uint32_t i = 0; i < g_lang.itemCount && i < g_engine.pendingSlots; ++i, item = NextItem(item))
        if (PendingName(i) != nullptr) ReleasePending(item, i, true);
}

void AbandonInstallation() {
    DropQueue();
    CloseDataReader();
    if (g_engine.installing) CallExtension(EXTENSION_INSTALL_ENDED, reinterpret_cast<void*>(-1), 0);
    ReleaseDownloader();
    RemoveTemporaryFiles();
    g_engine.installing = false;
}
