// Deltas for patch items: a new file written as ranges copied from an old
// one plus literal bytes, in the command and literal blocks that the setup
// program's ApplyDelta replays (the layout is drawn in
// format/kestra_delta.h).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "package/package.h"

namespace kb {

struct DeltaStreams {
    std::vector<uint8_t> commands;
    std::vector<uint8_t> literals;
};

// Commands and literals that rebuild target from base: greedy longest
// matches found through a hash index of the base, literals for the rest.
// base is shorter than 2 GiB (offsets are 32-bit); throws BuildError
// otherwise.
DeltaStreams MatchDelta(std::span<const uint8_t> base, std::span<const uint8_t> target);

// One block as stored: flags, lengths and content, packed when that makes
// it smaller; an empty content is the 3-byte absent block.
std::vector<uint8_t> FrameDeltaBlock(std::span<const uint8_t> content, Compression compression);

// What a patch item stores: the command block, then the literal block.
std::vector<uint8_t> EncodeDelta(std::span<const uint8_t> base, std::span<const uint8_t> target,
                                 Compression compression = Compression::Auto);

}  // namespace kb
