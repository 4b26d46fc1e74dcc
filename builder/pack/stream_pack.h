// Packing a large source without holding it: read in pieces, fed to
// streaming encoders, packed into a temporary file of its own that the
// writer then copies into the file data.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "pack/source_file.h"
#include "pack/spool.h"
#include "package/package.h"

namespace kb {

// Sources of this size or more are streamed. Below it a worker holds the
// source, its packed candidates and bzip2's block sorter (about four times
// this at most); streaming holds a read piece and the encoders' state.
constexpr uint64_t STREAM_FROM = uint64_t{8} << 20;

// FNV-1a over packed bytes, fed piece by piece: equal packed contents are
// looked for among those with the same hash.
class ContentHash {
public:
    void Add(std::span<const uint8_t> bytes) {
        for (uint8_t b : bytes) value_ = (value_ ^ b) * 1099511628211ULL;
    }
    uint64_t Value() const { return value_; }

private:
    uint64_t value_ = 1469598103934665603ULL;
};

struct StreamedPack {
    std::unique_ptr<DataSpool> packed;  // the method byte, then the stream
    uint64_t hash = 0;                  // ContentHash of those bytes
    uint32_t checksum = 0;              // RollingChecksum of the source
};

// What PackStream stores for the source, made in pieces. bzip2 streams and
// stored blocks come out byte for byte as PackStream makes them; zlib
// streams come from zlib's deflate at ZLIB_LEVEL, as PackStream's own when
// the builder has no libdeflate (which packs whole buffers only), and the
// incompressibility check runs on zlib's deflate alike. The source is read
// again for a second candidate only where PackStream tries one after the
// first; a source whose bytes differ between readings is an error.
StreamedPack PackSourceStream(const SourceRef& source, Compression compression);

}  // namespace kb
