// The stored files of a setup file as the setup program reaches them: the
// file data behind the EndMarker continued in the data volumes NAME.D01 ...,
// download volumes, and files copied from beside the setup file. Shared by
// `kestra inspect` and `kestra extract`, so that both find a patch's base
// and name a missing volume the same way.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "setupdata/records.h"

namespace kb {

class FileData {
public:
    struct Volume {
        std::string name;       // file name, "setup.D01"
        uint64_t size = 0;      // bytes of the file
        uint64_t declared = 0;  // its size field: bytes of file data it holds
    };

    explicit FileData(std::filesystem::path setup) : setup_(std::move(setup)) {}

    // The setup file's own part: the bytes behind the EndMarker's size
    // field, of which declared belong to the file data. Kept as a view.
    void SetFirstPart(std::span<const uint8_t> present, uint64_t declared);
    // The VolumeDigests payload (empty when the file has none).
    void SetDigests(std::vector<uint8_t> digests) { digests_ = std::move(digests); }
    // Reads NAME.D01, NAME.D02 ... beside the setup file until one is absent,
    // each checked against its size field and the digest list; a volume the
    // list names but the folder lacks is reported missing by name.
    void ReadVolumes(std::vector<std::string>& problems);
    const std::vector<Volume>& Volumes() const { return volumes_; }

    // Bytes of file data the setup file and the volumes found declare.
    uint64_t Declared() const;
    // The name of the file the data at offset lies in, or of the first
    // volume missing before it.
    std::string Where(uint64_t offset) const;
    // The bytes [offset, offset + size) across the parts; nothing, with why
    // naming the missing or short file, when some are not at hand.
    std::optional<std::vector<uint8_t>> Read(uint64_t offset, uint64_t size, std::string& why) const;
    // The first size bytes of download volume number (NAME<number>.bin beside
    // the setup file, NAME the last part of downloadBase).
    // absent: the volume is simply not there (it is fetched at installation).
    std::optional<std::vector<uint8_t>> Download(std::string_view downloadBase, uint32_t number, uint64_t size,
                                                 std::string& why, bool& absent);
    // The file a from-source item copies from beside the setup file.
    std::optional<std::vector<uint8_t>> Beside(std::string_view name, std::string& why) const;

private:
    struct Part {
        std::span<const uint8_t> present;
        uint64_t declared;
    };
    std::filesystem::path setup_;
    std::vector<uint8_t> digests_;
    std::vector<Part> parts_;                       // the setup file's, then each volume's
    std::deque<std::vector<uint8_t>> volumeBytes_;  // the views of parts_ 1... point into them
    std::vector<Volume> volumes_;
    std::map<uint32_t, std::optional<std::vector<uint8_t>>> downloads_;
    std::map<uint32_t, std::string> downloadProblems_;

    bool DigestMatches(std::span<const uint8_t> bytes, bool download, uint32_t number) const;
    uint32_t ListedVolumes() const;  // data volumes the digest list names; 0 without a list
};

// What an item's file holds, unpacked or rebuilt from its base and checked
// against the record's size and checksum.
struct ItemContent {
    std::vector<uint8_t> bytes;
    std::string why;  // empty when sound
    // A patch whose base file is not at hand (a from-source base absent
    // beside the setup file, an on-source one, a download volume not beside
    // it): only the delta was checked, why says so and bytes stays empty.
    bool baseMissing = false;
    bool notAtHand = false;  // its download volume is not beside the setup file
    uint8_t method = 0;      // of a file stored whole: its method byte
};

// lists: every language's item list, a damaged one with count 0; the base
// of a patch is its owner item there.
ItemContent ReadItemContent(FileData& data, std::span<const ItemList> lists, const uint8_t* item,
                            std::string_view downloadBase);

// The owner record an item names, or null when it names none.
const uint8_t* FindOwner(std::span<const ItemList> lists, const uint8_t* item);

}  // namespace kb
