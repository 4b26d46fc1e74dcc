// Reading a source file for packing: its size measured before packing
// starts and held to while it is read, every failure naming the file and
// the system's reason.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace kb {

// A source as the packer reads it, and where the description names it.
struct SourceRef {
    const std::filesystem::path& path;
    uint64_t size;  // as measured before packing
    const std::filesystem::path& description;
    const Where& where;

    // Throws the BuildError "PATH: reason" at the description's line.
    [[noreturn]] void Fail(const std::string& reason) const;
};

// The size of a regular file, or a BuildError naming it and why not.
uint64_t MeasureSource(const std::filesystem::path& path, const std::filesystem::path& description, const Where& where);

// Reads the whole source in pieces, calling sink(piece) in order, and
// returns the RollingChecksum of its bytes. A source that is not exactly
// size bytes long by then changed while it was packed: an error.
uint32_t ReadSourcePieces(const SourceRef& source, const std::function<void(std::span<const uint8_t>)>& sink);

// The whole source in memory, for sources below the streaming size, and
// its RollingChecksum.
std::vector<uint8_t> ReadSourceWhole(const SourceRef& source, uint32_t* checksum);

}  // namespace kb
