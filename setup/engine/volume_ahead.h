// Data volumes checked against their digests in the background, one after
// the other from the first, while the installation reads the setup file and
// the volumes before: the reader then finds each one checked when it gets
// there (TakeVolumeAhead, setupdata/reader.h) instead of reading the whole
// file first.
#pragma once

#include <stdint.h>

// Starts the thread when the setup file lists digests for data volumes and
// nothing may ask for another disk meanwhile (a relaunched copy asks: an
// open file would hold the disk).
void StartVolumesAhead();
// Ends the thread and closes the volumes nobody took. Nothing when it does
// not run.
void StopVolumesAhead();
// The volumes the reader found checked ahead in this run, for the trace.
uint32_t VolumesTakenAhead();
