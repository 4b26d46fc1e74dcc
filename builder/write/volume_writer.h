// What the setup file says about the volumes outside it: the download
// volumes NAME1.bin, NAME2.bin ... (one packed content each, fetched by the
// setup program from the download base) and the SHA-256 of every data and
// download volume, which the setup program checks before it uses one.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "base/bytes.h"
#include "pack/packer.h"
#include "pack/progress.h"
#include "package/package.h"
#include "write/staged_file.h"

namespace kb {

using Digest = std::array<uint8_t, kf::DIGEST_SIZE>;

// SHA-256 over pieces fed in order.
class Sha256 {
public:
    Sha256();
    void Add(std::span<const uint8_t> bytes);
    Digest Finish();

private:
    std::array<uint64_t, 28> context_;  // room for libmd's SHA2_CTX (208 bytes), aligned
};

// The file the setup program fetches as base + number + ".bin", beside the
// setup file: named after the last part of the download base.
std::filesystem::path DownloadVolumePath(const std::filesystem::path& setup, const std::string& base, int number);

// Moves the contents of downloaded sources out of spool into staged
// download volumes (numbered in source order, identical contents once):
// their PackedData offset becomes the volume number, the others' offsets
// their place in what stays in the spool. Appends the volumes to files and
// their digests to digests.
void SplitDownloads(const Package& package, std::vector<PackedData>& packed, DataSpool& spool,
                    const std::filesystem::path& output, std::vector<std::unique_ptr<StagedFile>>& files,
                    std::vector<Digest>& digests, Progress& progress);

// The VolumeDigests chunk, header included, and its size for a count;
// none when there is no volume at all.
uint64_t VolumeDigestsChunkSize(uint64_t dataVolumes, uint64_t downloads);
void AddVolumeDigests(ByteWriter& head, const std::vector<Digest>& dataVolumes, const std::vector<Digest>& downloads);

}  // namespace kb
