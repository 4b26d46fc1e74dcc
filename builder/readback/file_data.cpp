/*
 * Delivers the checked content of an item, whether it is stored in the setup file, in volumes
 * beside it or as a patch on another item. FileData joins the setup file's own data and its
 * numbered volumes into one range of offsets; the first part and the digests have to be set before
 * ReadVolumes, and Read works on what these leave behind. ReadItemContent fetches the stored
 * bytes, unpacks them or applies the delta to the base item, and compares size and checksum.
 * Failures come back as text in why instead of being thrown.
 */
#include "readback/file_data.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>

#include <sha2.h>

#include "base/names.h"
#include "base/setup_file.h"
#include "pack/codec.h"
#include "readback/delta_decode.h"

namespace kb {

namespace {

namespace fs = std::filesystem;

// Download stores this text and later compares with it to tell an absent volume from an unreadable
// or damaged one, so both places must use this constant.
constexpr const char* NOT_BESIDE = " is not beside the setup file";

// Folders, pipes and devices are turned away before opening; an empty file gives an empty vector,
// not nullopt.
std::optional<std::vector<uint8_t>> ReadBytes(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

}  // namespace

// Goes to the front so that the setup file's own data is part 0 and parts_[v] belongs to
// volumes_[v - 1], which Read and Where rely on for names. The bytes are not copied and have to
// outlive the reads.
void FileData::SetFirstPart(std::span<const uint8_t> present, uint64_t declared) {
    parts_.insert(parts_.begin(), Part{present, declared});
}

// Without a complete digest head no volumes count as listed, so none is reported missing.
uint32_t FileData::ListedVolumes() const {
    return digests_.size() >= kf::DIGESTS_HEAD ? kf::LoadU32(digests_.data()) : 0;
}

// The table holds two counts, then the digests of the data volumes, then those of the download
// volumes. Numbers start at 1: with 2 data volumes, download volume 1 has index 2 + 1 - 1 = 2, the
// third digest. A number beyond its count or a digest outside the table counts as no match.
bool FileData::DigestMatches(std::span<const uint8_t> bytes, bool download, uint32_t number) const {
    if (digests_.size() < kf::DIGESTS_HEAD || number == 0) return false;
    uint64_t dataCount = kf::LoadU32(digests_.data()), downloadCount = kf::LoadU32(digests_.data() + 4);
    if (number > (download ? downloadCount : dataCount)) return false;  // a listed file set has no others
    uint64_t at = kf::DIGESTS_HEAD + ((download ? dataCount : 0) + number - 1) * kf::DIGEST_SIZE;
    if (at + kf::DIGEST_SIZE > digests_.size()) return false;
    SHA2_CTX context;
    uint8_t digest[kf::DIGEST_SIZE];
    SHA256Init(&context);
    SHA256Update(&context, bytes.data(), bytes.size());
    SHA256Final(digest, &context);
    return std::equal(digest, digest + kf::DIGEST_SIZE, digests_.data() + at);
}

// Takes volumes 1, 2, 3 and so on until one is absent. It cannot skip a gap, because the offsets
// of later volumes depend on the size of the absent one. A volume that differs from its digest or
// is cut short is reported but still used, as the items are checked one by one later.
void FileData::ReadVolumes(std::vector<std::string>& problems) {
    int v = 1;
    for (;; ++v) {
        fs::path path = VolumePath(setup_, v);
        std::string name = path.filename().string();
        std::error_code ec;
        if (!fs::exists(path, ec)) break;
        std::optional<std::vector<uint8_t>> bytes = ReadBytes(path);
        if (!bytes) {
            problems.push_back(name + " cannot be read beside the setup file");
            break;
        }
        Volume& volume = volumes_.emplace_back(Volume{name, bytes->size(), 0});
        if (bytes->size() < 4) {
            problems.push_back(name + " is cut short: it lacks even its 4-byte size field");
            break;
        }
        volume.declared = kf::LoadU32(bytes->data());
        // The digest covers the whole volume file, its size field included.
        if (!digests_.empty() && !DigestMatches(*bytes, false, static_cast<uint32_t>(v)))
            problems.push_back(name + " is damaged: it differs from the digest the setup file lists for it");
        if (bytes->size() - 4 < volume.declared)
            problems.push_back(name + " is cut short: it says " + std::to_string(volume.declared) +
                               " bytes of data and holds " + std::to_string(bytes->size() - 4));
        // The span on the next line points into this kept buffer, so its bytes must not change
        // while parts_ is in use.
        std::vector<uint8_t>& kept = volumeBytes_.emplace_back(std::move(*bytes));
        parts_.push_back({std::span<const uint8_t>(kept).subspan(4), volume.declared});
    }
    // v is where the loop above stopped: with 4 volumes listed and 1 and 2 present, 3 and 4 are
    // reported. The bound of 100 keeps a damaged count from producing an endless list.
    for (uint32_t listed = ListedVolumes(); static_cast<uint32_t>(v) <= listed && v < 100; ++v)
        problems.push_back(VolumePath(setup_, v).filename().string() + " is missing beside the setup file");
}

uint64_t FileData::Declared() const {
    uint64_t n = 0;
    for (const Part& p : parts_) n += p.declared;
    return n;
}

// Goes by declared sizes: with parts of 100 and 50 bytes, offset 120 lies in volume 1 and offset
// 150 in the volume that would come next. As part 0 is the setup file, the number of that next
// volume equals the number of parts.
std::string FileData::Where(uint64_t offset) const {
    uint64_t base = 0;
    for (size_t v = 0; v < parts_.size(); ++v) {
        base += parts_[v].declared;
        if (offset < base) return v ? volumes_[v - 1].name : setup_.filename().string();
    }
    return VolumePath(setup_, static_cast<int>(parts_.size())).filename().string();
}

// Gathers a range that may cross parts. With parts of 100 and 50 bytes, 20 bytes at offset 90 are
// 10 from the end of the first and 10 from the start of the second. A size of 0 gives an empty
// result at any offset.
std::optional<std::vector<uint8_t>> FileData::Read(uint64_t offset, uint64_t size, std::string& why) const {
    std::vector<uint8_t> out;
    uint64_t base = 0;
    for (size_t v = 0; v < parts_.size() && out.size() < size; ++v) {
        uint64_t end = base + parts_[v].declared;
        uint64_t pos = offset + out.size();
        if (pos < end) {
            uint64_t from = pos - base, take = std::min(size - out.size(), end - pos);
            // Offsets count declared sizes, so a part that is cut short does not shift the ones
            // after it; just the ranges that need its lost bytes fail.
            if (from + take > parts_[v].present.size()) {
                why = "its data at " + Hex(offset) + " runs into the part of " +
                      (v ? volumes_[v - 1].name : setup_.filename().string()) + " that is cut short";
                return std::nullopt;
            }
            out.insert(out.end(), parts_[v].present.begin() + static_cast<ptrdiff_t>(from),
                       parts_[v].present.begin() + static_cast<ptrdiff_t>(from + take));
        }
        base = end;
    }
    if (out.size() == size) return out;
    // offset + out.size() is the first byte that was not found, so the message names the volume to
    // look for.
    why = "its data at " + Hex(offset) + " (" + std::to_string(size) + " bytes) lies in " + Where(offset + out.size()) +
          ", which is missing beside the setup file";
    return std::nullopt;
}

std::optional<std::vector<uint8_t>> FileData::Download(std::string_view downloadBase, uint32_t number, uint64_t size,
                                                       std::string& why, bool& absent) {
    // The last component of the base, the number and ".bin": "files/app" and 3 give "app3.bin".
    std::string name =
        std::string(downloadBase.substr(downloadBase.find_last_of("/\\") + 1)) + std::to_string(number) + ".bin";
    // Failures are remembered as well as contents, so each volume is read and hashed once. The
    // number alone is the key, which relies on the same downloadBase in each call.
    auto found = downloads_.find(number);
    if (found == downloads_.end()) {
        std::optional<std::vector<uint8_t>> bytes = ReadBytes(setup_.parent_path() / name);
        if (!bytes) {
            std::error_code ec;
            downloadProblems_[number] = fs::exists(setup_.parent_path() / name, ec) ? " cannot be read" : NOT_BESIDE;
        } else if (!digests_.empty() && !DigestMatches(*bytes, true, number)) {
            downloadProblems_[number] = " is damaged: it differs from the digest the setup file lists for it";
            bytes.reset();
        }
        found = downloads_.emplace(number, std::move(bytes)).first;
    }
    if (!found->second) {
        absent = downloadProblems_[number] == NOT_BESIDE;
        why = "its download volume " + name + downloadProblems_[number];
        return std::nullopt;
    }
    // The item starts at the first byte of its volume, and bytes beyond size are ignored.
    if (found->second->size() < size) {
        why = "its download volume " + name + " is cut short";
        return std::nullopt;
    }
    return std::vector<uint8_t>(found->second->begin(), found->second->begin() + static_cast<ptrdiff_t>(size));
}

std::optional<std::vector<uint8_t>> FileData::Beside(std::string_view name, std::string& why) const {
    std::string relative(name);
    std::replace(relative.begin(), relative.end(), '\\', '/');
    fs::path path = setup_.parent_path() / relative;
    std::optional<std::vector<uint8_t>> bytes = ReadBytes(path);
    if (!bytes) why = relative + " is not beside the setup file";
    return bytes;
}

// Gives nullptr when the language or index lies outside the lists, which includes any index into a
// damaged list, as its count is 0. Items are reached by walking from the first with NextItem, so
// the index is checked before the walk.
const uint8_t* FindOwner(std::span<const ItemList> lists, const uint8_t* item) {
    uint16_t language = kf::LoadU16(item + kf::ITEM_OWNER_LANGUAGE);
    int32_t index = static_cast<int32_t>(ItemField(item, kf::ITEM_OWNER_INDEX));
    if (language >= lists.size() || index < 0 || static_cast<uint32_t>(index) >= lists[language].count) return nullptr;
    const uint8_t* o = lists[language].first;
    for (int32_t k = 0; k < index; ++k) o = NextItem(o);
    return o;
}

namespace {

// The stored bytes of a file item: from the file data or its download volume.
std::optional<std::vector<uint8_t>> StoredBytes(FileData& data, const uint8_t* item, std::string_view downloadBase,
                                                ItemContent& c) {
    // The offset field has two meanings: a position in the file data, or the volume number for a
    // download item.
    uint32_t offset = ItemField(item, kf::ITEM_DATA_OFFSET), packed = ItemField(item, kf::ITEM_PACKED_SIZE);
    if (ItemFlags(item) & kf::ITEM_DOWNLOAD) return data.Download(downloadBase, offset, packed, c.why, c.notAtHand);
    return data.Read(offset, packed, c.why);
}

// Reports a mismatch through why alone and leaves the bytes in place, so callers must look at why
// before using them.
void CheckSum(const uint8_t* item, ItemContent& c) {
    uint32_t size = ItemField(item, kf::ITEM_FILE_SIZE), expected = ItemField(item, kf::ITEM_CHECKSUM);
    uint32_t sum = kf::RollingChecksum(0, c.bytes.data(), c.bytes.size());
    if (c.bytes.size() != size || sum != expected)
        c.why = "unpacks to " + std::to_string(c.bytes.size()) + " bytes with checksum " + Hex(sum) +
                ", the record says " + std::to_string(size) + " bytes, " + Hex(expected);
}

// Calls itself once at most: a patch at depth 0 fetches its base at depth 1, where a further patch
// is refused. This keeps items that name each other as base from recursing without end.
ItemContent ContentOf(FileData& data, std::span<const ItemList> lists, const uint8_t* item,
                      std::string_view downloadBase, int depth) {
    ItemContent c;
    uint32_t size = ItemField(item, kf::ITEM_FILE_SIZE);
    std::optional<std::vector<uint8_t>> stored = StoredBytes(data, item, downloadBase, c);
    if (!stored) return c;
    if (!(ItemStatus(item) & kf::STORED_PATCH)) {
        if (stored->empty()) {
            c.why = "stores no data (packed size 0)";
            return c;
        }
        // The first stored byte is the packing method, the rest the packed data.
        c.method = (*stored)[0];
        kb::Unpacked u = Unpack(c.method, std::span(*stored).subspan(1), size);
        if (!u.ok) {
            c.why = u.error;
            return c;
        }
        c.bytes = std::move(u.data);
        CheckSum(item, c);
        return c;
    }
    // A patch: its owner is the base file, unpacked (or copied from beside
    // the setup file) as the setup program does before applying the delta.
    const uint8_t* base = FindOwner(lists, item);
    uint32_t baseFlags = base ? ItemFlags(base) : 0;
    if (!base || base == item || depth > 0 || (ItemStatus(base) & kf::STORED_PATCH) || (baseFlags & kf::ITEM_FOLDER)) {
        c.why = "its base item is not a stored file";
        return c;
    }
    std::string baseName = ItemText(base, kf::TEXT_NAME);
    // Three outcomes follow: the base is there, it is not at hand and missing says why, or it is
    // damaged and the patch fails with it.
    std::optional<std::vector<uint8_t>> baseBytes;
    std::string missing;  // why the base is not at hand
    if (baseFlags & kf::ITEM_FROM_SOURCE) {
        baseBytes = data.Beside(baseName, missing);
        missing = "its base file " + missing;
    } else if (baseFlags & kf::ITEM_ON_SOURCE) {
        missing = "its base " + baseName + " stays on the source media";
    } else {
        ItemContent b = ContentOf(data, lists, base, downloadBase, depth + 1);
        if (b.why.empty()) baseBytes = std::move(b.bytes);
        else if (b.notAtHand) missing = "its base file: " + b.why;  // fetched at installation time
        else {
            c.why = "its base file: " + b.why;
            return c;
        }
    }
    if (!baseBytes) {
        uint64_t rebuilt = 0;
        // With no base its size is unknown, so the largest 32-bit size stands in for it. This
        // checks the delta's form and the size it rebuilds, but not whether its copies stay inside
        // the real base.
        if (!CheckDelta(std::numeric_limits<uint32_t>::max(), *stored, size, rebuilt, c.why)) return c;
        if (rebuilt != size) {
            c.why = "its delta rebuilds " + std::to_string(rebuilt) + " bytes, the record says " + std::to_string(size);
            return c;
        }
        // why is filled although the delta decodes, so baseMissing is what tells this case from
        // real damage.
        c.baseMissing = true;
        c.why = "only the delta was checked: " + missing;
        return c;
    }
    if (!DecodeDelta(*baseBytes, *stored, size, c.bytes, c.why)) return c;
    // Also shows up a base file whose content differs from the one the delta was made for, since
    // the rebuilt bytes then normally miss the checksum.
    CheckSum(item, c);
    return c;
}

}  // namespace

// An empty why in the result means that the bytes are complete and match the recorded size and
// checksum.
ItemContent ReadItemContent(FileData& data, std::span<const ItemList> lists, const uint8_t* item,
                            std::string_view downloadBase) {
    return ContentOf(data, lists, item, downloadBase, 0);
}

}  // namespace kb
