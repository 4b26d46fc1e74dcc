// The volume thread: it opens NAME.D01, NAME.D02 ... beside the setup file,
// shared for reading only, so that what it checked is what the reader gets,
// and compares each with its digest.
#include "base/windows_calls.h"

#include "base/host.h"
#include "base/state.h"
#include "base/thread_stack.h"
#include "setupdata/reader.h"
#include "setupdata/volume_digest.h"
#include "engine/volume_ahead.h"

namespace {

constexpr uint32_t MOST_AHEAD = 99;  // .D01 to .D99

struct VolumesAhead {
    HANDLE thread;
    HANDLE checked;      // set each time a volume is done
    uint32_t count;      // volumes to look at, 1 to count
    volatile long done;  // volumes looked at so far
    volatile long stop;
    char path[kf::PATH_SIZE];          // the setup file's
    FileHandle files[MOST_AHEAD + 1];  // by volume number; NO_FILE: missing, or taken
    bool matches[MOST_AHEAD + 1];
};
VolumesAhead g_ahead;
uint32_t g_takenAhead;

DWORD WINAPI CheckLoop(void*) {
    ReleaseStackBelow();
    char path[kf::PATH_SIZE];
    for (uint32_t v = 1; v <= g_ahead.count && !g_ahead.stop; ++v) {
        CopyText(path, g_ahead.path, kf::PATH_SIZE);
        MakeVolumeName(path, static_cast<int>(v));
        FileHandle file = FileOpenRead(path);
        g_ahead.matches[v] = file != NO_FILE && VolumeMatches(file, VOLUMES_DATA, v, &g_ahead.stop);
        g_ahead.files[v] = file;
        InterlockedIncrement(&g_ahead.done);
        SetEvent(g_ahead.checked);
    }
    return 0;
}

}  // namespace

void StartVolumesAhead() {
    StopVolumesAhead();
    uint32_t count = ListedDataVolumes();
    if (count == 0 || g_setup.relaunchedCopy) return;
    g_ahead.count = count < MOST_AHEAD ? count : MOST_AHEAD;
    CopyText(g_ahead.path, g_setup.sourceDir, kf::PATH_SIZE);
    g_ahead.checked = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (g_ahead.checked != nullptr)
        g_ahead.thread =
            CreateThread(nullptr, 64 * 1024, CheckLoop, nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (g_ahead.thread == nullptr) StopVolumesAhead();
}

void StopVolumesAhead() {
    if (g_ahead.thread != nullptr) {
        g_ahead.stop = 1;
        WaitForSingleObject(g_ahead.thread, INFINITE);
        CloseHandle(g_ahead.thread);
    }
    if (g_ahead.checked != nullptr) CloseHandle(g_ahead.checked);
    for (long v = 1; v <= g_ahead.done; ++v)
        if (g_ahead.files[v] != NO_FILE) FileClose(g_ahead.files[v]);
    g_ahead = VolumesAhead{};
}

// The reader names volumes as the thread does, from the setup file's path.
FileHandle TakeVolumeAhead(int volume, bool* matches) {
    if (g_ahead.thread == nullptr || volume < 1 || static_cast<uint32_t>(volume) > g_ahead.count) return NO_FILE;
    // the windows stay responsive while the thread reads on
    while (g_ahead.done < volume)
        if (WaitForSingleObject(g_ahead.checked, 50) == WAIT_TIMEOUT) PumpMessages();
    MemoryBarrier();  // what the thread found is read once done says it is there
    FileHandle file = g_ahead.files[volume];
    g_ahead.files[volume] = NO_FILE;
    *matches = g_ahead.matches[volume];
    if (file != NO_FILE) ++g_takenAhead;
    return file;
}

uint32_t VolumesTakenAhead() { return g_takenAhead; }
