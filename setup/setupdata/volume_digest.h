// Digests of the volumes that live outside the setup file: data volumes
// beside it and downloaded volumes. The setup file lists a SHA-256 for each
// (a VolumeDigests chunk, inside the setup file and so inside its
// signature); a volume is used only once its whole file matches. A setup
// file without the list (an independent tool's) is read as before.
#pragma once

#include <stdint.h>

#include "kestra_format.h"
#include "base/fileio.h"

enum VolumeList { VOLUMES_DATA = 0, VOLUMES_DOWNLOAD = 1 };

// Checks a VolumeDigests payload; true when it is well formed.
bool CheckVolumeDigests(const uint8_t* payload, uint32_t size);

// True when the setup file lists no digests, or when the whole of file
// (read from its start; the position is left at its start) has the digest
// listed for volume `number` of `list`. A volume the list lacks is refused.
// Called on the installation's thread (stop null), it dispatches window
// messages meanwhile; on another, it gives up (false) once *stop is set.
bool VolumeMatches(FileHandle file, VolumeList list, uint32_t number, const volatile long* stop = nullptr);

// The data volumes the setup file lists digests for (0: none, or no list).
uint32_t ListedDataVolumes();

// SHA-256 of data.
void Sha256(const void* data, uint32_t size, uint8_t digest[kf::DIGEST_SIZE]);
