// A second thread that unpacks streams of the setup file into files the
// installation has opened, one job after the other in the order they were
// handed, while the installation goes on with the next items.
#pragma once

#include <stdint.h>

#include "base/fileio.h"
#include "setupdata/reader.h"

struct AsideJob {
    FileHandle out;   // the temporary file, open and empty
    uint32_t offset;  // the stream's data address; it lies within the setup file
    uint32_t packed;  // its packed length (not 0)
    uint32_t size;    // the file size the item lists
    // once done:
    int result;  // a DecompressResult; DECOMP_NO_MEMORY also when the thread declined
    AsideUnpacked unpacked;
    volatile long done;
};

// Hands a job over, starting the thread at the first; false when the thread
// cannot run (the caller unpacks the item itself).
bool HandToUnpackThread(AsideJob* job);
// Whether the job is done, waiting for it when wait is set.
bool AsideJobDone(AsideJob* job, bool wait);
// Unpacked bytes of the jobs handed and not yet done.
uint32_t UnpackThreadAhead();
// Ends the thread: the job under way stops as a read error, the jobs not
// begun are left undone. Nothing when it does not run.
void StopUnpackThread();
