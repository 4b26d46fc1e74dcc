// Unpack threads: streams of the setup file, or of the data volume the
// reader has open, unpacked into files the installation has opened while
// the installation goes on with the next items. Each thread takes its jobs
// one after the other in the order they were handed. The first takes any
// stream; the second only zlib streams, with decoder memory of its own,
// and only while the first has work.
#pragma once

#include <stdint.h>

#include "base/fileio.h"
#include "setupdata/reader.h"

struct AsideJob {
    FileHandle out;   // the temporary file, open and empty
    int volume;       // the file the stream lies in whole: 0 the setup file, else the reader's volume
    int64_t at;       // the stream's position in that file
    uint32_t packed;  // its packed length (not 0)
    uint32_t size;    // the file size the item lists
    // once done:
    int result;  // a DecompressResult; DECOMP_NO_MEMORY also when the thread declined
    AsideUnpacked unpacked;
    volatile long done;
    int taker;  // the thread it was handed to
};

// Hands a job over, starting a thread at its first; false when no thread
// can take it (the caller unpacks the item itself): none can run, the
// one it would go to cannot take the volume yet, or that thread has work
// to do and the job would take what it has past `limit` unpacked bytes. A
// job in a volume is read through a handle opened here on volumePath while
// the reader's handle, checked against its digest and shared for reading
// only, is open: what the thread reads is what was checked. Each thread
// reads one volume at a time.
bool HandToUnpackThread(AsideJob* job, const char* volumePath, uint32_t limit);
// Whether the job is done, waiting for it when wait is set.
bool AsideJobDone(AsideJob* job, bool wait);
// Ends the threads: the jobs under way stop as read errors, the jobs not
// begun are left undone. Nothing when none runs.
void StopUnpackThread();
