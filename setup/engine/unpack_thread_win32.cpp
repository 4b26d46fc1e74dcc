// The unpack thread: its own handles on the setup file and on one data
// volume, its own decoder memory (DecompressAside), and a ring of the jobs
// handed.
#include <windows.h>

#include "base/state.h"
#include "engine/unpack_thread.h"

namespace {

constexpr uint32_t RING_SIZE = 64;  // as many as the transfer loop may have waiting
// The decoder memory that grows with a stream, as much as what the builder
// writes needs. Streams that need more are declined and unpacked by the
// installation.
constexpr uint32_t DICT_LIMIT = kf::LZMA_DICT_BUILT;
constexpr uint32_t BLOCK_LIMIT = kf::BZIP2_LEVEL_BUILT * 100000 * 4;  // 4 bytes per byte of block

// Each side signals the other only when it sleeps: with both busy, jobs
// are handed and finished without a call into the system.
struct UnpackThread {
    HANDLE thread;
    HANDLE work;      // set when a job is handed to the sleeping thread, or to stop it
    HANDLE finished;  // set when a job is done while the installation waits for one
    FileHandle data;  // the setup file
    FileHandle volumeFile;
    int volume;       // the volume number volumeFile is open on (0: none)
    long volumeJobs;  // jobs handed up to the last that reads volumeFile
    volatile int stop;
    volatile long ahead;
    volatile long idle;     // the thread sleeps, or is about to
    volatile long waiting;  // the installation waits for a job
    AsideJob* ring[RING_SIZE];
    volatile long handed;  // jobs put into the ring
    long taken;            // jobs the thread took from it
    volatile long done;    // jobs the thread finished
};
UnpackThread g_unpack;

DWORD WINAPI UnpackLoop(void*) {
    while (!g_unpack.stop) {
        if (g_unpack.taken == g_unpack.handed) {
            InterlockedExchange(&g_unpack.idle, 1);
            if (g_unpack.taken == g_unpack.handed && !g_unpack.stop) WaitForSingleObject(g_unpack.work, INFINITE);
            InterlockedExchange(&g_unpack.idle, 0);
            continue;
        }
        AsideJob* job = g_unpack.ring[g_unpack.taken++ % RING_SIZE];
        const FileHandle in = job->volume == 0 ? g_unpack.data : g_unpack.volumeFile;
        job->result = FileSeek(in, job->at, SEEK_FROM_START) == job->at
                          ? DecompressAside(job->out, in, job->packed, job->size, DICT_LIMIT, BLOCK_LIMIT,
                                            &g_unpack.stop, &job->unpacked)
                          : DECOMP_READ_ERROR;
        InterlockedExchangeAdd(&g_unpack.ahead, -static_cast<long>(job->size));
        InterlockedIncrement(&g_unpack.done);
        InterlockedExchange(&job->done, 1);
        if (g_unpack.waiting) SetEvent(g_unpack.finished);
    }
    return 0;
}

bool StartThread() {
    if (g_unpack.thread != nullptr) return true;
    g_unpack.data = FileOpenRead(g_setup.sourceDir);
    g_unpack.work = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    g_unpack.finished = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (g_unpack.data != NO_FILE && g_unpack.work != nullptr && g_unpack.finished != nullptr) {
        PrepareDecompressAside();
        g_unpack.thread =
            CreateThread(nullptr, 256 * 1024, UnpackLoop, nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    }
    if (g_unpack.thread != nullptr) return true;
    StopUnpackThread();
    return false;
}

// Points the thread's volume handle at volume `volume`, named by path, once
// no job reads the one it has; false when it cannot yet.
bool UseVolume(int volume, const char* path) {
    if (volume == g_unpack.volume) return true;
    if (g_unpack.done < g_unpack.volumeJobs) return false;
    if (g_unpack.volumeFile != NO_FILE) FileClose(g_unpack.volumeFile);
    g_unpack.volumeFile = FileOpenRead(path);
    g_unpack.volume = g_unpack.volumeFile != NO_FILE ? volume : 0;
    return g_unpack.volume != 0;
}

}  // namespace

bool HandToUnpackThread(AsideJob* job, const char* volumePath) {
    if (g_unpack.handed - g_unpack.taken >= static_cast<long>(RING_SIZE) || !StartThread()) return false;
    if (job->volume != 0) {
        if (!UseVolume(job->volume, volumePath)) return false;
        g_unpack.volumeJobs = g_unpack.handed + 1;
    }
    job->done = 0;
    InterlockedExchangeAdd(&g_unpack.ahead, static_cast<long>(job->size));
    g_unpack.ring[g_unpack.handed % RING_SIZE] = job;
    InterlockedIncrement(&g_unpack.handed);
    if (g_unpack.idle) SetEvent(g_unpack.work);
    return true;
}

bool AsideJobDone(AsideJob* job, bool wait) {
    if (job->done || !wait || g_unpack.thread == nullptr) return job->done != 0;
    InterlockedExchange(&g_unpack.waiting, 1);
    while (!job->done) WaitForSingleObject(g_unpack.finished, INFINITE);
    InterlockedExchange(&g_unpack.waiting, 0);
    return true;
}

uint32_t UnpackThreadAhead() { return static_cast<uint32_t>(g_unpack.ahead); }

void StopUnpackThread() {
    if (g_unpack.thread != nullptr) {
        g_unpack.stop = 1;
        SetEvent(g_unpack.work);
        WaitForSingleObject(g_unpack.thread, INFINITE);
        CloseHandle(g_unpack.thread);
    }
    if (g_unpack.work != nullptr) CloseHandle(g_unpack.work);
    if (g_unpack.finished != nullptr) CloseHandle(g_unpack.finished);
    if (g_unpack.data != NO_FILE) FileClose(g_unpack.data);
    if (g_unpack.volumeFile != NO_FILE) FileClose(g_unpack.volumeFile);
    g_unpack = UnpackThread{};
    g_unpack.data = g_unpack.volumeFile = NO_FILE;
}
