// A second thread that unpacks streams of the setup file, or of the data
// volume the reader has open, into files the installation has opened, one
// job after the other in the order they were handed, while the
// installation goes on with the next items.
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
};

// Hands a job over, starting the thread at the first; false when the thread
// cannot run, or cannot take the volume yet (the caller unpacks the item
// itself). A job in a volume is read through a handle opened here on
// volumePath while the reader's handle, checked against its digest and
// shared for reading only, is open: what the thread reads is what was
// checked. The thread reads one volume at a time.
bool HandToUnpackThread(AsideJob* job, const char* volumePath);
// Whether the job is done, waiting for it when wait is set.
bool AsideJobDone(AsideJob* job, bool wait);
// Unpacked bytes of the jobs handed and not yet done.
uint32_t UnpackThreadAhead();
// Ends the thread: the job under way stops as a read error, the jobs not
// begun are left undone. Nothing when it does not run.
void StopUnpackThread();
