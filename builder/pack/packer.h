// Packing the stored contents: every DataSource compressed on a pool of
// threads, the results appended to a spool file strictly in source order so
// that the file data is the same whatever the timing.
#pragma once

#include <cstdint>
#include <vector>

#include "pack/progress.h"
#include "pack/spool.h"
#include "package/package.h"

namespace kb {

struct PackedData {
    uint64_t offset = 0;      // in the file data
    uint32_t packedSize = 0;  // method byte included
    uint32_t fileSize = 0;
    uint32_t checksum = 0;
};

// jobs 0: one thread per core. Throws the BuildError of the first source
// (in order) that fails. The sources are measured before any is read: one
// of 4 GiB or more, or a total of 4 GiB or more, is refused at once (item
// sizes and offsets in the file data are 32-bit). Memory stays bounded
// whatever the sizes: sources of STREAM_FROM bytes or more are packed in
// pieces, and the packed results waiting for the writer are bounded in
// count and in bytes.
std::vector<PackedData> PackAll(const Package& package, DataSpool& spool, unsigned jobs, Progress& progress);

}  // namespace kb
