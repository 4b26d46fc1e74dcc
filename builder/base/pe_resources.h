// The resources of a Windows program image, read and replaced, and the
// header fields the builder sets when it changes an image: the time stamp
// and the checksum. Every offset is checked against the image first.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/resource_tree.h"

namespace kb {

struct ImageResources {
    std::string problem;   // empty when the headers and the resources read
    bool present = false;  // the image has a resource directory
    ResourceTree tree;
};

ImageResources ReadImageResources(std::span<const uint8_t> image);

// Puts tree in the place of the image's resource directory, which must
// start a section of its own. The section grows or shrinks where it is;
// when it outgrows the addresses before the next section, the sections
// behind it move up, which only sections of base relocations may (nothing
// but their directory entry points at them). The section table, the
// directory entries, SizeOfImage, SizeOfInitializedData and the file
// offsets of the sections behind follow. Empty when done; otherwise why
// the image cannot take it, and the image is left as it was.
std::string ReplaceImageResources(std::vector<uint8_t>& image, const ResourceTree& tree);

// The COFF header's TimeDateStamp.
void SetImageTimeStamp(std::vector<uint8_t>& image, uint32_t stamp);
std::optional<uint32_t> ImageTimeStamp(std::span<const uint8_t> image);

// Where the optional header keeps the checksum; nullopt when the headers
// do not read.
std::optional<size_t> ChecksumFieldAt(std::span<const uint8_t> image);

// The PE checksum of a whole file, fed in pieces: the one's complement sum
// of its 16-bit words with the checksum field counted as zero, plus the
// file's length.
class PeChecksum {
public:
    explicit PeChecksum(uint64_t fieldAt) : fieldAt_(fieldAt) {}
    void Add(std::span<const uint8_t> bytes);
    uint32_t Finish() const;

private:
    uint64_t fieldAt_;
    uint64_t position_ = 0;
    uint64_t sum_ = 0;
};

}  // namespace kb
