// The unpack threads: each with its own handles on the setup file and on
// one data volume, its own decoder memory (DecompressAside's sets 1 and 2),
// and a ring of the jobs handed.
#include "base/windows_calls.h"

#include "base/state.h"
#include "base/system_library.h"
#include "base/thread_stack.h"
#include "setupdata/bzip2_decoder.h"
#include "engine/unpack_thread.h"

namespace {

constexpr uint32_t RING_SIZE = 64;  // as many as the transfer loop may have waiting
// The decoder memory that grows with a stream, as much as what the builder
// writes needs. Streams that need more are declined and unpacked by the
// installation.
constexpr uint32_t DICT_LIMIT = kf::LZMA_DICT_BUILT;
constexpr uint32_t BLOCK_LIMIT = kf::BZIP2_LEVEL_BUILT * 100000 * 4;  // 4 bytes per byte of block
constexpr int THREADS = 2;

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
    uint32_t set;     // its decoder memory: DecompressAside's set
    volatile int stop;
    volatile long ahead;
    volatile long idle;     // the thread sleeps, or is about to
    volatile long waiting;  // the installation waits for a job
    AsideJob* ring[RING_SIZE];
    volatile long handed;  // jobs put into the ring
    long taken;            // jobs the thread took from it
    volatile long done;    // jobs the thread finished
};
UnpackThread g_unpack[THREADS];

DWORD WINAPI UnpackLoop(void* self) {
    ReleaseStackBelow();
    UnpackThread& u = *static_cast<UnpackThread*>(self);
    while (!u.stop) {
        if (u.taken == u.handed) {
            InterlockedExchange(&u.idle, 1);
            if (u.taken == u.handed && !u.stop) WaitForSingleObject(u.work, INFINITE);
            InterlockedExchange(&u.idle, 0);
            continue;
        }
        AsideJob* job = u.ring[u.taken++ % RING_SIZE];
        const FileHandle in = job->volume == 0 ? u.data : u.volumeFile;
        job->result = FileSeek(in, job->at, SEEK_FROM_START) == job->at
                          ? DecompressAside(job->out, in, job->packed, job->size, DICT_LIMIT, BLOCK_LIMIT, &u.stop,
                                            &job->unpacked, u.set)
                          : DECOMP_READ_ERROR;
        InterlockedExchangeAdd(&u.ahead, -static_cast<long>(job->size));
        InterlockedIncrement(&u.done);
        InterlockedExchange(&job->done, 1);
        if (u.waiting) SetEvent(u.finished);
    }
    return 0;
}

void StopThread(UnpackThread* u) {
    if (u->thread != nullptr) {
        u->stop = 1;
        SetEvent(u->work);
        WaitForSingleObject(u->thread, INFINITE);
        CloseHandle(u->thread);
    }
    if (u->work != nullptr) CloseHandle(u->work);
    if (u->finished != nullptr) CloseHandle(u->finished);
    if (u->data != NO_FILE) FileClose(u->data);
    if (u->volumeFile != NO_FILE) FileClose(u->volumeFile);
    *u = UnpackThread{};
}

bool StartThread(UnpackThread* u) {
    if (u->thread != nullptr) return true;
    u->set = u == &g_unpack[0] ? 1 : 2;
    u->data = FileOpenRead(g_setup.sourceDir);
    u->work = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    u->finished = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (u->data != NO_FILE && u->work != nullptr && u->finished != nullptr) {
        PrepareDecompressAside();
        u->thread = CreateThread(nullptr, 256 * 1024, UnpackLoop, u, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    }
    if (u->thread != nullptr) return true;
    StopThread(u);
    return false;
}

// Points the thread's volume handle at volume `volume`, named by path, once
// no job of it reads the one it has; false when it cannot yet.
bool UseVolume(UnpackThread* u, int volume, const char* path) {
    if (volume == u->volume) return true;
    if (u->done < u->volumeJobs) return false;
    if (u->volumeFile != NO_FILE) FileClose(u->volumeFile);
    u->volumeFile = FileOpenRead(path);
    u->volume = u->volumeFile != NO_FILE ? volume : 0;
    return u->volume != 0;
}

// A thread with nothing to do takes any job; one at work, jobs while what
// it has and the job stay within limit.
bool HasRoom(const UnpackThread& u, uint32_t size, uint32_t limit) {
    const uint32_t ahead = static_cast<uint32_t>(u.ahead);
    return ahead == 0 || (ahead < limit && size <= limit - ahead);
}

// Whether this process may run on three processors or more: the
// installation, the first thread and the second each keep one busy, and
// with two the second only takes time from the others (and, under Wine,
// from the server of their file calls). Looked up at run time, as Windows
// 95 lacks the call.
bool ManyProcessors() {
    static int many = -1;
    if (many < 0) {
        typedef BOOL(WINAPI * AffinityFn)(HANDLE, DWORD_PTR*, DWORD_PTR*);
        AffinityFn affinity = reinterpret_cast<AffinityFn>(KernelFunction("GetProcessAffinityMask"));
        DWORD_PTR process = 0, system = 0;
        int count = 0;
        if (affinity != nullptr && affinity(GetCurrentProcess(), &process, &system))
            for (; process != 0; process &= process - 1) ++count;
        many = count >= 3;
    }
    return many != 0;
}

bool g_bzip2Seen;  // a stream looked at was a bzip2 stream

// Whether the job's stream, in the file the reader has open, is a zlib
// stream: read through the reader's handle, whose position is put back.
// A stream elsewhere counts as not.
bool ZlibStream(const AsideJob* job) {
    const FileHandle f = g_reader.volume;
    if (job->volume != g_reader.volumeNumber || f == NO_FILE) return false;
    const int64_t back = FileSeek(f, 0, SEEK_FROM_CURRENT);
    uint8_t method = 0;
    const bool read = FileSeek(f, job->at, SEEK_FROM_START) == job->at && FileRead(f, &method, 1) == 0;
    if (method == kf::METHOD_BZIP2) g_bzip2Seen = true;
    return FileSeek(f, back, SEEK_FROM_START) == back && read && method == kf::METHOD_ZLIB;
}

}  // namespace

bool HandToUnpackThread(AsideJob* job, const char* volumePath, uint32_t limit) {
    UnpackThread* u = &g_unpack[0];
    UnpackThread* second = &g_unpack[1];
    // The second thread only while the first has work, and more than it
    // (where the second has no room, the first has none either). Not where
    // bzip2 streams are being unpacked, or were seen: their block memory is
    // the most an installation holds, and the thread's own would come on
    // top.
    if (u->ahead != 0 && second->ahead < u->ahead && ManyProcessors() && !Bzip2Holds() && ZlibStream(job) &&
        !g_bzip2Seen && StartThread(second) && (job->volume == 0 || UseVolume(second, job->volume, volumePath)))
        u = second;
    if (!HasRoom(*u, job->size, limit) || u->handed - u->taken >= static_cast<long>(RING_SIZE) || !StartThread(u))
        return false;
    if (job->volume != 0) {
        if (!UseVolume(u, job->volume, volumePath)) return false;
        u->volumeJobs = u->handed + 1;
    }
    job->done = 0;
    job->taker = static_cast<int>(u - g_unpack);
    InterlockedExchangeAdd(&u->ahead, static_cast<long>(job->size));
    u->ring[u->handed % RING_SIZE] = job;
    InterlockedIncrement(&u->handed);
    if (u->idle) SetEvent(u->work);
    return true;
}

bool AsideJobDone(AsideJob* job, bool wait) {
    UnpackThread& u = g_unpack[job->taker];
    if (job->done || !wait || u.thread == nullptr) return job->done != 0;
    InterlockedExchange(&u.waiting, 1);
    while (!job->done) WaitForSingleObject(u.finished, INFINITE);
    InterlockedExchange(&u.waiting, 0);
    return true;
}

void StopUnpackThread() {
    for (UnpackThread& u : g_unpack) StopThread(&u);
}
