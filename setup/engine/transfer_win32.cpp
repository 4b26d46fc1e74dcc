// The transfer loop: one item per step. Each file is written under a
// temporary name beside its target, checked against its stored size and
// checksum, and then put in place, scheduled for the restart, or kept for
// the commit phase.
//
// Plain files whose data lies in the setup file or in one data volume are
// unpacked two or three at a time: the unpack threads take some while this
// thread unpacks others.
// Such items wait in a queue, and every item is still placed here and in
// the order of the items, once it and all before it are unpacked; any other
// kind of item is handled only when the queue is empty. What the waiting
// temporary files take stays within what the space check found spare.
#include "base/windows_calls.h"

#include "base/bounded_format.h"
#include "base/host.h"
#include "base/restart.h"
#include "base/state.h"
#include "base/windows_state.h"
#include "setupdata/language.h"
#include "setupdata/loader.h"
#include "setupdata/reader.h"
#include "engine/callouts.h"
#include "engine/delta.h"
#include "engine/engine.h"
#include "engine/progress.h"
#include "engine/unpack_thread.h"
#include "engine/volume_ahead.h"

namespace {

enum Flow { FLOW_PLACE, FLOW_FAILED, FLOW_END };

// What one step holds while it handles an item.
struct Step {
    uint8_t* item;
    uint16_t stored;  // the item's stored kind (STORED_*)
    bool inUse;
    uint32_t start;  // percent where the item's work begins
    uint32_t end;    // percent where it ends
    FileHandle temp;
    FileHandle fetch;  // the item's downloaded data, when it was fetched
};

bool Cancelled() { return g_setup.userStopped; }

constexpr uint32_t QUEUE_SIZE = 64;
// Unpacked bytes an unpack thread may have waiting before this thread unpacks
// the next item itself: both stay busy, and neither runs far ahead.
constexpr uint32_t AHEAD_BYTES = 4u << 20;

// An item unpacked (or being unpacked by the thread) and not yet placed.
struct Queued {
    Step step;   // its temporary file open
    bool aside;  // handed to the thread; else unpacked and checked here
    AsideJob job;
    char target[kf::PATH_SIZE];
    char temp[kf::PATH_SIZE];
};

struct Queue {
    Queued entries[QUEUE_SIZE];
    uint32_t first, count;
    uint32_t tempKb;  // what the queued items' temporary files take on the drive
};
Queue g_queue;

// What the item's temporary file takes on the drive (kB, whole clusters).
uint32_t TempKb(const uint8_t* item) {
    const uint32_t size = ItemField(item, kf::ITEM_FILE_SIZE), cluster = g_engine.clusterKb;
    const uint32_t kb = (size >> 10) + ((size & 1023) != 0);
    const uint32_t rest = cluster != 0 ? kb % cluster : 0;
    return kb + (rest != 0 ? cluster - rest : 0);
}

uint32_t g_unpackedAside;   // items the threads unpacked, for the trace
uint32_t g_unpackedSecond;  // of them, by the second

// The temporary file: target with ".$$A", the last letter raised while that
// name is taken, created empty and left open. Creating only when absent is
// the test for a taken name as well: one file-system lookup per name.
FileHandle CreateTempFile(const char* target, char* name) {
    CopyText(name, target, kf::PATH_SIZE);
    ReplaceExtension(name, ".$$A", kf::PATH_SIZE);
    size_t last = TextLength(name) - 1;
    if (name[last] != 'A') return NO_FILE;  // cut short: no room for the suffix
    for (;;) {
        bool taken = false;
        FileHandle file = FileCreateNew(name, &taken);
        if (file != NO_FILE || !taken || name[last] == 'Z') return file;
        ++name[last];
    }
}

void CloseHandles(Step* s) {
    if (s->fetch != NO_FILE) FileClose(s->fetch);
    if (s->temp != NO_FILE) FileClose(s->temp);
    s->fetch = s->temp = NO_FILE;
}

// The existing uninstaller ends in an EndMarker header that says a log is
// behind it: a later installation keeps it and adds its own log.
bool UninstallerWithLog(const char* path) {
    FileHandle f = FileOpenRead(path);
    if (f == NO_FILE) return false;
    uint8_t tail[kf::CHUNK_HEADER_SIZE];
    bool withLog = FileSize(f) >= static_cast<int64_t>(sizeof tail) &&
                   FileSeek(f, -static_cast<int64_t>(sizeof tail), SEEK_FROM_END) >= 0 &&
                   FileRead(f, tail, sizeof tail) == 0 && kf::LoadU16(tail) == kf::CHUNK_END &&
                   (kf::LoadU16(tail + 2) & kf::END_FLAG_HAS_LOG);
    FileClose(f);
    return withLog;
}

void SetFileTimesFrom(const uint8_t* item, FileHandle file) {
    uint32_t flags = ItemFlags(item);
    if (!(flags & kf::ITEM_HAS_TIMES)) return;
    uint32_t at = kf::ITEM_FIXED_SIZE;
    if (flags & (kf::ITEM_CHECK_VERSION | kf::ITEM_CHECK_LANGUAGE)) at += kf::ITEM_VERSION_BLOCK_SIZE;
    FileSetTimes(file, item + at);
}

// Unpacks source's stored data into the temporary file. False ends the step
// (SetupError set, or left alone after a cancel).
bool Unpack(Step* s, const uint8_t* source, FileHandle fetched, uint32_t* count, uint32_t* sum) {
    if (fetched == NO_FILE) {
        int seek = SeekData(ItemField(source, kf::ITEM_DATA_OFFSET));
        if (seek != 0) return FailWith(seek, nullptr);
    }
    StreamHolder in = {fetched != NO_FILE ? fetched : g_reader.volume};
    int result = DecompressToFile(s->temp, &in, ItemField(source, kf::ITEM_PACKED_SIZE),
                                  ItemField(source, kf::ITEM_FILE_SIZE), count, sum);
    if (Cancelled()) return false;
    if (result != DECOMP_OK) {
        // a read error names the setup file or volume the reader stopped in
        const char* name = ItemText(source, kf::TEXT_NAME);
        const char* input = result == DECOMP_READ_ERROR && fetched == NO_FILE ? g_buf.dataFile : name;
        g_setup.errorCode = MapDataError(result, input, name);
        return false;
    }
    return true;
}

Flow WriteUninstaller(Step* s) {
    const SetupData::Blob& image = g_data.uninstaller;
    if (image.data != nullptr && image.size != 0) {
        int written = FileWrite(s->temp, image.data, image.size);
        if (written == 3) return FailWith(kf::MSG_DISK_FULL, g_buf.path2), FLOW_FAILED;
        if (written != 0) return FailWith(kf::MSG_CANNOT_WRITE, g_buf.path2), FLOW_FAILED;
    }
    if (!Unpack(s, s->item, NO_FILE, nullptr, nullptr)) return FLOW_FAILED;
    FileClose(s->temp);
    s->temp = NO_FILE;
    return FLOW_PLACE;
}

Flow WriteFile(Step* s) {
    uint32_t count = 0, sum = 0;
    if (!Unpack(s, s->item, s->fetch, &count, &sum)) return FLOW_FAILED;
    SetFileTimesFrom(s->item, s->temp);  // the file stays open: Place may rename it through the handle
    if ((count != ItemField(s->item, kf::ITEM_FILE_SIZE) || sum != ItemField(s->item, kf::ITEM_CHECKSUM)) &&
        !ConfirmDataError(g_targetPath))
        return FLOW_FAILED;
    return FLOW_PLACE;
}

// The base file is unpacked (or copied from beside the setup program) to
// the temporary name, then rebuilt in place by the item's delta.
Flow WritePatched(Step* s) {
    const uint8_t* base = OwnerItem(s->item);
    if (base == nullptr) return FailWith(kf::MSG_DATA_INVALID, ItemText(s->item, kf::TEXT_NAME)), FLOW_FAILED;
    uint32_t baseFlags = ItemFlags(base);
    if (baseFlags & kf::ITEM_FROM_SOURCE) {
        FileClose(s->temp);
        s->temp = NO_FILE;
        if (!CopyFromSource(g_buf.path2, ItemText(base, kf::TEXT_NAME))) return FLOW_FAILED;
    } else {
        FileHandle baseFetch = NO_FILE;
        if (baseFlags & kf::ITEM_DOWNLOAD) {
            uint32_t mid = s->start + (s->end - s->start) / 2;
            baseFetch = FetchVolume(const_cast<uint8_t*>(base), static_cast<int>(s->start), static_cast<int>(mid));
            if (baseFetch == NO_FILE) return FLOW_FAILED;
            s->start = mid;
        }
        uint32_t count = 0, sum = 0;
        bool unpacked = Unpack(s, base, baseFetch, &count, &sum);
        if (baseFetch != NO_FILE) FileClose(baseFetch);
        if (!unpacked) return FLOW_FAILED;
        FileClose(s->temp);
        s->temp = NO_FILE;
        if ((count != ItemField(base, kf::ITEM_FILE_SIZE) || sum != ItemField(base, kf::ITEM_CHECKSUM)) &&
            !ConfirmDataError(g_targetPath))
            return FLOW_FAILED;
    }
    if (!ApplyDelta(s->item, g_buf.path2, static_cast<int>(s->start), static_cast<int>(s->end), g_targetPath))
        return FLOW_FAILED;
    return FLOW_PLACE;
}

// Writes the item's content under the temporary name.
Flow Transfer(Step* s) {
    uint32_t flags = ItemFlags(s->item);
    if (flags & kf::ITEM_FROM_SOURCE) {
        FileClose(s->temp);  // the copy replaces the empty file
        s->temp = NO_FILE;
        return CopyFromSource(g_buf.path2, ItemText(s->item, kf::TEXT_NAME)) ? FLOW_PLACE : FLOW_END;
    }
    if (flags & kf::ITEM_DOWNLOAD) {
        uint32_t mid = s->start + (s->end - s->start) / 2;
        s->fetch = FetchVolume(s->item, static_cast<int>(s->start), static_cast<int>(mid));
        if (s->fetch == NO_FILE) return FLOW_END;
        s->start = mid;
    }
    if (s->stored & kf::STORED_PATCH) return WritePatched(s);
    if (s->stored & kf::STORED_UNINSTALLER) return WriteUninstaller(s);
    return WriteFile(s);
}

// Puts the temporary file in place; false when it could be neither placed
// nor scheduled.
bool Place(Step* s) {
    uint8_t* item = s->item;
    uint32_t kind = ItemTargetKind(item);
    if (kind == kf::TARGET_FONTS && FileExists(g_targetPath)) {
        RemoveFont(g_targetPath);
        s->inUse = IsFileInUse(g_targetPath);
    }
    const bool deferred = kind == kf::TARGET_SHARED_SYSTEM || (ItemFlags(item) & kf::ITEM_REGISTER);
    if (deferred || s->inUse) {  // placed by name later: the file is closed now
        FileClose(s->temp);
        s->temp = NO_FILE;
    }
    if (deferred) {
        uint32_t index = static_cast<uint32_t>(g_engine.itemIndex);
        if (index >= g_engine.pendingSlots) return FailWith(kf::MSG_NO_MEMORY, nullptr);
        MemFree(&g_engine.pendingNames[index]);
        size_t n = TextLength(g_buf.path2) + 1;
        g_engine.pendingNames[index] = static_cast<char*>(MemAlloc(n));
        if (g_engine.pendingNames[index] == nullptr) return FailWith(kf::MSG_NO_MEMORY, nullptr);
        CopyText(g_engine.pendingNames[index], g_buf.path2, n);
        kf::StoreU32(item + kf::ITEM_PENDING_TEMP, 1);
        SetItemStatus(item, kf::STATUS_DEFERRED);
    } else if (!s->inUse) {
        ReplaceTarget(item, g_buf.path2, &s->temp);
    } else if (ScheduleAtRestart(g_targetPath, g_buf.path2)) {
        g_setup.restartState = RESTART_NEEDED;
        SetItemStatus(item, kf::STATUS_AT_RESTART);
    } else {
        SetItemStatus(item, kf::STATUS_FAILED);
    }
    uint16_t status = ItemStatus(item);
    if (status == kf::STATUS_FAILED) return FailWith(kf::MSG_NOT_PLACED, g_targetPath);
    if (ItemField(item, kf::ITEM_EXTRA_FLAGS) & kf::EXTRA_READ_ONLY)
        SetReadOnly(status == kf::STATUS_AT_RESTART ? g_buf.path2 : g_targetPath, true);
    return true;
}

// The item is in place, pending, scheduled or left alone.
void AfterInstall(Step* s) {
    uint8_t* item = s->item;
    g_buf.path2[0] = 0;
    if (s->stored & kf::STORED_UNINSTALLER) SetItemStatus(item, kf::STATUS_NONE);
    uint32_t flags = ItemFlags(item);
    IntegratePlacedItem(item, g_setup.forceRegistration);
    if (flags & kf::ITEM_SCREEN_SAVER) g_engine.screenSaverItem = item;
    if (flags & kf::ITEM_NO_CANCEL_AFTER) g_engine.noCancel = true;
    SetProgress(static_cast<int>(s->end));
}

// Handles one queued download; false when it failed or the queue is done
// and no item is left.
bool DownloadStep(bool* itemsFollow) {
    *itemsFollow = false;
    uint8_t* item =
        g_engine.downloadCursor < g_engine.downloadQueued ? g_engine.downloadQueue[g_engine.downloadCursor++] : nullptr;
    if (item != nullptr) {
        if (LangText(kf::SECTION_PROGRESS, kf::PROGRESS_FILE_LABEL)[0] != 0)
            ShowCurrentFile(ItemText(item, kf::TEXT_NAME));
        double total = g_engine.downloadTotal ? g_engine.downloadTotal : 1;
        int from = static_cast<int>(g_engine.downloadDone * 100.0 / total);
        g_engine.downloadDone += ItemField(item, kf::ITEM_PACKED_SIZE);
        int to = static_cast<int>(g_engine.downloadDone * 100.0 / total);
        FileHandle fetched = FetchVolume(item, from, to);
        if (fetched == NO_FILE) return false;
        FileClose(fetched);
        return true;
    }
    g_setup.errorCode = 0;
    g_engine.downloadPhase = false;
    ShowDownloadsDone();
    if (g_lang.itemCount == 0) return false;
    SetProgress(0);
    *itemsFollow = true;
    return false;
}

}  // namespace

bool CopyFromSource(const char* tempPath, const char* name) {
    char source[kf::PATH_SIZE];
    BesideSetupProgram(name, source);
    if (CopyFileA(source, tempPath, FALSE)) {
        SetReadOnly(tempPath, false);  // the copy is replaced and written like any new file
        return true;
    }
    g_setup.systemError = GetLastError();
    return FailWith(ERROR_SYSTEM, name);
}

namespace {

// Items that may wait in the queue: a plain file unpacked from the data,
// placed by rename, with nothing else to do when it is in place.
bool MayWait(const Step* s) {
    const uint8_t* item = s->item;
    const uint32_t flags = ItemFlags(item);
    const uint32_t kind = ItemTargetKind(item);
    return !(s->stored & (kf::STORED_PATCH | kf::STORED_UNINSTALLER)) &&
           (flags & kf::ITEM_OS_MASK & g_setup.osFamily) &&
           !(flags & (kf::ITEM_FOLDER | kf::ITEM_FROM_SOURCE | kf::ITEM_ON_SOURCE | kf::ITEM_DOWNLOAD |
                      kf::ITEM_ONLY_IF_ABSENT | kf::ITEM_SHARED_COUNT | kf::ITEM_SCREEN_SAVER | kf::ITEM_REGISTER |
                      kf::ITEM_NO_CANCEL_AFTER)) &&
           kind != kf::TARGET_FONTS && kind != kf::TARGET_SHARED_SYSTEM;
}

// Puts s, its temporary file open, at the end of the queue; the queue then
// owns the file. The caller made room.
Queued* Enqueue(Step* s) {
    Queued* q = &g_queue.entries[(g_queue.first + g_queue.count++) % QUEUE_SIZE];
    g_queue.tempKb += TempKb(s->item);
    q->step = *s;
    q->aside = false;
    CopyText(q->target, g_targetPath, kf::PATH_SIZE);
    CopyText(q->temp, g_buf.path2, kf::PATH_SIZE);
    s->temp = NO_FILE;
    g_buf.path2[0] = 0;
    return q;
}

// Where the thread can read packed bytes at a data address: wholly in the
// setup file, or in the volume the reader has open (checked against its
// digest when it was opened). False when neither holds them whole.
bool FindAsideStream(uint32_t offset, uint32_t packed, AsideJob* job) {
    if (offset <= g_reader.firstVolumeSize && packed <= g_reader.firstVolumeSize - offset) {
        job->volume = 0;
        job->at = DataFilePosition(0, offset);
        return true;
    }
    const int64_t inVolume = static_cast<int64_t>(offset) - g_reader.base;
    if (g_reader.volumeNumber == 0 || g_reader.volume == NO_FILE || inVolume < 0 ||
        inVolume + packed > g_reader.volumeSize)
        return false;
    job->volume = g_reader.volumeNumber;
    job->at = DataFilePosition(job->volume, inVolume);
    return true;
}

// Hands s to an unpack thread when one can read its data and is not too
// far behind.
bool HandAside(Step* s) {
    const uint8_t* item = s->item;
    const uint32_t packed = ItemField(item, kf::ITEM_PACKED_SIZE);
    const uint32_t size = ItemField(item, kf::ITEM_FILE_SIZE);
    // a relaunched copy may ask for other disks: nothing else holds the setup file
    if (g_setup.relaunchedCopy || packed == 0 || g_queue.count == QUEUE_SIZE) return false;
    Queued* q = &g_queue.entries[(g_queue.first + g_queue.count) % QUEUE_SIZE];
    q->job = AsideJob{s->temp, 0, 0, packed, size, 0, {}, 0, 0};
    if (!FindAsideStream(ItemField(item, kf::ITEM_DATA_OFFSET), packed, &q->job) ||
        !HandToUnpackThread(&q->job, g_buf.dataFile, AHEAD_BYTES))
        return false;
    Enqueue(s);
    q->aside = true;
    return true;
}

// Places one queued item; false when the installation fails (SetupError
// set, g_buf.path2 naming what is left to delete).
bool PlaceQueued(Queued* q) {
    Step* s = &q->step;
    CopyText(g_targetPath, q->target, kf::PATH_SIZE);
    CopyText(g_buf.path2, q->temp, kf::PATH_SIZE);
    if (q->aside) {
        const AsideJob& job = q->job;
        if (job.result == DECOMP_OK) {
            ++g_unpackedAside;
            if (job.taker != 0) ++g_unpackedSecond;
            SetFileTimesFrom(s->item, s->temp);
            if ((job.unpacked.count != ItemField(s->item, kf::ITEM_FILE_SIZE) ||
                 job.unpacked.checksum != ItemField(s->item, kf::ITEM_CHECKSUM)) &&
                !ConfirmDataError(g_targetPath))
                return false;
        } else {
            // declined, or failed: unpacked once more here, where a failure
            // is reported as it always is
            FileClose(s->temp);
            FileDelete(g_buf.path2);
            s->temp = CreateTempFile(g_targetPath, g_buf.path2);
            if (s->temp == NO_FILE) {
                FailWith(kf::MSG_CANNOT_CREATE, g_buf.path2);
                g_buf.path2[0] = 0;
                return false;
            }
            if (WriteFile(s) != FLOW_PLACE) return false;
        }
    }
    if (!Place(s)) return false;
    AfterInstall(s);
    return true;
}

// Places the queued items in order while the first is unpacked; when wait
// is set, until no more than keep are left. False when the installation
// fails: the queue is then emptied, g_buf.path2 naming what is left to
// delete. g_targetPath is kept.
bool PlaceUnpacked(bool wait, uint32_t keep = 0) {
    char target[kf::PATH_SIZE];
    CopyText(target, g_targetPath, kf::PATH_SIZE);
    bool placed = true;
    while (placed && g_queue.count > keep) {
        Queued* first = &g_queue.entries[g_queue.first];
        if (first->aside && !AsideJobDone(&first->job, wait)) {
            if (!wait) break;
            first->job.result = DECOMP_NO_MEMORY;  // the thread has gone: unpacked here
        }
        Queued q = *first;  // off the queue first: a cancel meanwhile empties it
        g_queue.first = (g_queue.first + 1) % QUEUE_SIZE;
        --g_queue.count;
        g_queue.tempKb -= TempKb(q.step.item);
        placed = PlaceQueued(&q);
        CloseHandles(&q.step);
    }
    if (!placed) DropQueue();
    CopyText(g_targetPath, target, kf::PATH_SIZE);
    return placed;
}

// s failed while items before it wait: they are placed first, as they
// would have been one at a time, and s's failure stands unless one of
// them fails, whose failure then counts. s's temporary file is closed.
void PlaceBeforeFailure(Step* s) {
    CloseHandles(s);
    const int code = g_setup.errorCode;
    const uint32_t systemError = g_setup.systemError, detail = g_detailCode;
    char file[kf::PATH_SIZE], temp[kf::PATH_SIZE];
    CopyText(file, g_buf.errorFile, kf::PATH_SIZE);
    CopyText(temp, g_buf.path2, kf::PATH_SIZE);
    g_buf.path2[0] = 0;
    if (!PlaceUnpacked(true)) {
        if (temp[0] != 0) FileDelete(temp);
        return;
    }
    g_setup.errorCode = code;
    g_setup.systemError = systemError;
    g_detailCode = detail;
    CopyText(g_buf.errorFile, file, kf::PATH_SIZE);
    CopyText(g_buf.path2, temp, kf::PATH_SIZE);
}

// Takes the next item that has a target into s; false when none is left.
bool TakeNextItem(Step* s, uint32_t stepStart) {
    const uint32_t count = g_lang.itemCount;
    while (++g_engine.itemIndex < static_cast<int32_t>(count)) {
        s->item = g_engine.nextItem;
        g_engine.nextItem = NextItem(s->item);
        s->stored = ItemStatus(s->item);
        s->start = stepStart;
        SetItemStatus(s->item, kf::STATUS_NONE);
        s->inUse = ResolveItemPath(s->item);
        if (g_targetPath[0] == 0) continue;
        if (s->stored & kf::STORED_UNINSTALLER) {
            CopyText(g_buf.uninstaller, g_targetPath, kf::PATH_SIZE);
            if (g_lang.record->flags & kf::LANGF_KEEP_UNINSTALLER) {
                if (UninstallerWithLog(g_targetPath)) continue;
                // A foreign file at the uninstaller's place is replaced but
                // gets no log; a first installation writes its log.
                if (FileExists(g_targetPath)) g_buf.uninstaller[0] = 0;
            }
        }
        s->end = static_cast<uint32_t>(g_engine.itemIndex + 1) * 100 / count;
        return true;
    }
    return false;
}

// Installs the item taken; true when it counts as done (placed, left alone
// or passed over), false when the installation fails with SetupError set.
bool InstallItem(Step* s) {
    const bool mayWait = MayWait(s);
    if (!mayWait && !PlaceUnpacked(true)) return false;
    uint32_t flags = ItemFlags(s->item);
    if ((flags & kf::ITEM_ON_SOURCE) || !(flags & kf::ITEM_OS_MASK & g_setup.osFamily)) {
        SetProgress(static_cast<int>(s->end));
        return true;
    }
    if (flags & kf::ITEM_FOLDER) {
        CreateFolderChain(g_targetPath);
        SetProgress(static_cast<int>(s->end));
        return true;
    }
    bool leaveAlone = ((flags & kf::ITEM_ONLY_IF_ABSENT) && FileExists(g_targetPath)) ||
                      (s->inUse && TargetHoldsItem(g_targetPath, s->item));
    g_setup.errorCode = 0;
    if (leaveAlone) {
        SetItemStatus(s->item, kf::STATUS_UNCHANGED);
        AfterInstall(s);
        return true;
    }
    if (LangText(kf::SECTION_PROGRESS, kf::PROGRESS_FILE_LABEL)[0] != 0) ShowCurrentFile(g_targetPath);
    if (g_queue.count == QUEUE_SIZE && !PlaceUnpacked(true, QUEUE_SIZE - 1)) return false;
    // The space check left room for one more temporary file than the files
    // need: where the waiting ones and this one would take more than the
    // drive has spare (a file replaced keeps its old copy until it is
    // placed), they are placed first.
    if (g_queue.count != 0 && g_queue.tempKb + TempKb(s->item) > g_engine.spareKb && !PlaceUnpacked(true)) return false;
    CreateFolderChain(g_targetPath);
    s->temp = CreateTempFile(g_targetPath, g_buf.path2);
    if (s->temp == NO_FILE) {
        FailWith(kf::MSG_CANNOT_CREATE, g_buf.path2);
        g_buf.path2[0] = 0;  // not created: whatever has the name is not ours
        return false;
    }
    if (mayWait && HandAside(s)) return true;
    Flow flow = Transfer(s);
    if (s->fetch != NO_FILE) FileClose(s->fetch);
    s->fetch = NO_FILE;
    if (flow != FLOW_PLACE) return false;
    if (g_queue.count != 0) {  // placed after the items before it
        Enqueue(s);
        return true;
    }
    if (!Place(s)) return false;
    AfterInstall(s);
    return true;
}

}  // namespace

bool InstallStep() {
    if (g_engine.downloadPhase) {
        bool itemsFollow;
        bool more = DownloadStep(&itemsFollow);
        if (!itemsFollow) return more;
    }
    g_buf.path2[0] = 0;
    const uint32_t count = g_lang.itemCount;
    Step s = {};
    s.temp = s.fetch = NO_FILE;
    const uint32_t stepStart = count ? static_cast<uint32_t>(g_engine.itemIndex + 1) * 100 / count : 100;
    bool counted = false;
    if (PlaceUnpacked(false)) {
        if (TakeNextItem(&s, stepStart)) {
            counted = InstallItem(&s);
            if (!counted && g_queue.count != 0 && !Cancelled()) PlaceBeforeFailure(&s);
        } else PlaceUnpacked(true);  // the end: what waits is placed
    }
    CloseHandles(&s);
    if (counted) return true;
    if (g_buf.path2[0] != 0) FileDelete(g_buf.path2);
    g_buf.path2[0] = 0;
    DropQueue();  // a failure, or the end: the thread is no longer needed
    return false;
}

void DropQueue() {
    StopUnpackThread();
    StopVolumesAhead();
    for (; g_queue.count != 0; --g_queue.count, g_queue.first = (g_queue.first + 1) % QUEUE_SIZE) {
        Queued* q = &g_queue.entries[g_queue.first];
        CloseHandles(&q->step);
        FileDelete(q->temp);
    }
    g_queue.first = 0;
    g_queue.tempKb = 0;
}

void TraceInstallation() {
    char line[2 * kf::PATH_SIZE + 64];
    uint8_t* item = g_lang.firstItem;
    for (uint32_t i = 0; i < g_lang.itemCount; ++i, item = NextItem(item)) {
        FormatBounded(line, sizeof line, "kestra: item %u status %u %s", i, static_cast<unsigned>(ItemStatus(item)),
                      ItemText(item, kf::TEXT_NAME));
        Trace(line);
    }
    FormatBounded(line, sizeof line, "kestra: unpacked aside %u, %u by the second thread; volumes checked ahead %u",
                  g_unpackedAside, g_unpackedSecond, VolumesTakenAhead());
    Trace(line);
    FormatBounded(line, sizeof line, "kestra: error %d %s", g_setup.errorCode,
                  g_setup.errorCode ? g_buf.errorFile : "");
    Trace(line);
    if (g_setup.errorCode == kf::MSG_DATA_INVALID && g_detailCode != 0) {
        FormatBounded(line, sizeof line, "kestra: detail %4.4X", g_detailCode);
        Trace(line);
    }
}

void RunSilentInstallation() {
    if (PrepareInstallation()) {
        while (InstallStep()) PumpMessages();
        FinishInstallation();
    } else {
        ReleaseEngine();
        CloseDataReader();
    }
    TraceInstallation();
}
