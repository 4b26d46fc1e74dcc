/*
 * Builds small packages in temporary folders and takes the setup files apart again, so that tests
 * can compare, damage or rewrite them. BuildPackage writes the toml and a made-up program image
 * into a TempDir and runs the builder; ReadSetup then turns the result and its volumes into a
 * ParsedSetup. The item functions and RewriteSetup work from that struct, so ReadSetup has to come
 * first. Most faults found on the way are reported as test failures that do not stop the caller,
 * which may then hold a struct that is only partly filled.
 */
#include "fixture.h"

#include <bzlib.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <fstream>
#include <iterator>

#include "base/setup_file.h"
#include "pack/codec.h"
#include "setupdata/volume_digest.h"

namespace kbt {

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "kestra-test-XXXXXX").string();
    // mkdtemp creates the folder and writes its name over the six X in place, so it needs a buffer
    // it may change.
    path_ = mkdtemp(pattern.data());
}

TempDir::~TempDir() {
    std::error_code ec;
    // The form with an error code does not throw on a failed removal, which a destructor must not
    // do.
    fs::remove_all(path_, ec);
}

fs::path TempDir::Write(const std::string& relative, const std::string& content) const {
    return WriteBytes(relative, std::vector<uint8_t>(content.begin(), content.end()));
}

fs::path TempDir::WriteBytes(const std::string& relative, const std::vector<uint8_t>& content) const {
    fs::path p = path_ / relative;
    // Lets a test write "en/app.exe" without making the folder first.
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    return p;
}

std::vector<std::string> TempDir::List() const {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(path_))
        names.push_back(fs::relative(e.path(), path_).string() + (e.is_directory() ? "/" : ""));
    // A directory is read in no fixed order, so the names are sorted to make the list comparable.
    std::sort(names.begin(), names.end());
    return names;
}

// An xorshift generator: the same seed gives the same bytes on every run and machine, and the
// output hardly compresses.
std::vector<uint8_t> NoiseBytes(size_t size, uint32_t seed) {
    std::vector<uint8_t> out(size);
    // A state of zero would stay zero for ever. The added 1 keeps seed 0 away from it, and
    // unsigned overflow just wraps.
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x >> 8);
    }
    return out;
}

// Makes an image of exactly the size asked for. Each part is written only if the size has room for
// it, so a very small image is just filler without a PE header.
std::vector<uint8_t> StubImage(size_t size) {
    std::vector<uint8_t> out(size, 0);
    if (size >= 2) {
        out[0] = 'M';
        out[1] = 'Z';
    }
    // The filler repeats every 251 bytes and leaves out 0x77, the first byte of the start marker
    // ReadSetup searches for: i = 119 and i = 370 would both give 0x77 and get 0x76.
    for (size_t i = 64; i < size; ++i) out[i] = static_cast<uint8_t>(i % 251 == 0x77 ? 0x76 : i % 251);
    // the manifest's execution level, which the builder sets
    if (size >= 64 + kb::LEVEL_ADMIN.size())
        std::copy(kb::LEVEL_ADMIN.begin(), kb::LEVEL_ADMIN.end(), out.begin() + 64);
    // a PE header where the MZ header points: an uninstaller image must be a program
    if (size >= 0x84) {
        kf::StoreU32(out.data() + 0x3C, 0x80);
        // Copies by count, because the signature ends in two zero bytes.
        std::copy_n("PE\0\0", 4, out.begin() + 0x80);
    }
    // a PE32 GUI program (machine i386, no sections or data directories) whose manifest
    // names the setup program's assembly
    if (size >= 0x200 + kb::SETUP_ASSEMBLY.size()) {
        kf::StoreU16(out.data() + 0x84, 0x014C);
        // The zeros in this block have to be written too, since the filler has left other values
        // there.
        kf::StoreU16(out.data() + 0x86, 0);   // no sections, so no resources to rewrite
        kf::StoreU16(out.data() + 0x94, 96);  // the optional header without data directories
        kf::StoreU32(out.data() + 0x98 + 32, 0x1000);
        kf::StoreU32(out.data() + 0x98 + 36, 0x200);
        kf::StoreU32(out.data() + 0x98 + 64, 0);  // no checksum
        kf::StoreU16(out.data() + 0x96, 0);       // characteristics: not a DLL
        // The optional header starts at 0x98, which is 0x84 plus the 20 bytes of the file header.
        kf::StoreU16(out.data() + 0x98, 0x10B);
        kf::StoreU16(out.data() + 0x98 + 68, 2);
        kf::StoreU32(out.data() + 0x98 + 92, 0);
        std::copy(kb::SETUP_ASSEMBLY.begin(), kb::SETUP_ASSEMBLY.end(), out.begin() + 0x200);
    }
    return out;
}

// The same image as a 64-bit program. The PE32+ optional header is 16 bytes longer, so its size is
// 112 instead of 96 and the count of data directories moves from 92 to 108. The size is not
// checked here: the last store ends at 0x98 + 108 + 4 = 264, so the image needs at least that many
// bytes.
std::vector<uint8_t> TwinStubImage(size_t size) {
    std::vector<uint8_t> image = StubImage(size);
    kf::StoreU16(image.data() + 0x84, 0x8664);
    kf::StoreU16(image.data() + 0x94, 112);
    kf::StoreU16(image.data() + 0x98, 0x20B);
    kf::StoreU32(image.data() + 0x98 + 108, 0);  // no data directories
    return image;
}

// A file that cannot be opened gives an empty vector and no error. ReadSetup uses that to find the
// end of the volumes.
std::vector<uint8_t> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

fs::path BuildPackage(const TempDir& dir, const std::string& toml, unsigned jobs) {
    fs::path package = dir.Write("package.toml", toml);
    fs::path stub = dir.WriteBytes("stub.exe", StubImage(4000));
    kb::Package loaded = kb::LoadPackage(package);
    kb::BuildOptions options;
    options.output = dir.Path() / "setup.exe";
    options.image = stub;
    options.jobs = jobs;
    options.quiet = true;
    kb::BuildSetup(loaded, options);
    return options.output;
}

namespace {

// size goes in as the room in the buffer and comes back as the bytes written, so a stream that is
// too short shows up in the second check.
std::vector<uint8_t> Inflate(const uint8_t* p, size_t n, size_t expected) {
    std::vector<uint8_t> out(expected);
    uLongf size = static_cast<uLongf>(expected);
    int r = uncompress(out.data(), &size, p, static_cast<uLong>(n));
    EXPECT_EQ(r, Z_OK);
    EXPECT_EQ(size, expected);
    return out;
}

std::vector<uint8_t> Bunzip(const uint8_t* p, size_t n, size_t expected) {
    // One byte more than expected, so a stream that is a byte too long unpacks and then fails the
    // size check. It also keeps the buffer from being empty when nothing is expected.
    std::vector<uint8_t> out(expected + 1);
    unsigned int size = static_cast<unsigned int>(out.size());
    int r =
        BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out.data()), &size,
                                   const_cast<char*>(reinterpret_cast<const char*>(p)), static_cast<unsigned>(n), 0, 0);
    EXPECT_EQ(r, BZ_OK);
    EXPECT_EQ(size, expected);
    out.resize(size);
    return out;
}

std::vector<uint8_t> UnpackMethod(uint8_t method, const uint8_t* p, size_t n, size_t expected) {
    if (method == kf::METHOD_ZLIB) return Inflate(p, n, expected);
    if (method == kf::METHOD_BZIP2) return Bunzip(p, n, expected);
    if (kb::IsLzmaMethod(method)) {
        kb::Unpacked u = kb::Unpack(method, std::span<const uint8_t>(p, n), expected);
        EXPECT_TRUE(u.ok) << u.error;
        EXPECT_EQ(u.data.size(), expected);
        return u.data;
    }
    ADD_FAILURE() << "method " << int(method);
    return {};
}

}  // namespace

ParsedSetup ReadSetup(const fs::path& setup) {
    ParsedSetup s;
    std::vector<uint8_t> f = ReadFile(setup);
    const uint8_t marker[6] = {0x77, 0x77, 0x67, 0x54, 0x29, 0x48};
    // Both ends are held to the file's size, so a short file gives a smaller or empty range and
    // not one past its end.
    auto at = std::search(f.begin() + std::min<size_t>(f.size(), kf::MARKER_SCAN_FROM),
                          f.begin() + std::min<size_t>(f.size(), kf::MARKER_WINDOW_END), marker, marker + 6);
    if (at == f.begin() + std::min<size_t>(f.size(), kf::MARKER_WINDOW_END)) {
        ADD_FAILURE() << "no start marker";
        return s;
    }
    s.marker = static_cast<uint64_t>(at - f.begin());
    size_t pos = s.marker + 6;
    // Stays -1 until the first language chunk; a list that came before it would make at() throw.
    int language = -1;
    while (true) {
        if (pos + 8 > f.size()) {
            ADD_FAILURE() << "chunk list runs past the end";
            return s;
        }
        // Each chunk starts with 8 bytes: kind and flags of two bytes each, then the size of what
        // follows in four.
        uint16_t kind = kf::LoadU16(&f[pos]), flags = kf::LoadU16(&f[pos + 2]);
        uint32_t size = kf::LoadU32(&f[pos + 4]);
        pos += 8;
        if (kind == kf::CHUNK_END) {
            // Behind the last chunk header the size of the file data stands a second time, then
            // the data itself up to the end of the file.
            s.firstDataSize = kf::LoadU32(&f[pos]);
            EXPECT_EQ(size, s.firstDataSize);
            EXPECT_EQ(f.size(), pos + 4 + s.firstDataSize) << "the setup file ends behind its file data";
            s.data.assign(f.begin() + pos + 4, f.end());
            break;
        }
        std::vector<uint8_t> record;
        uint8_t method = 0;
        if (kind == kf::CHUNK_PREVIEW_REQUEST || kind == kf::CHUNK_VOLUME_DIGESTS) {  // never packed
            EXPECT_EQ(flags, 0) << "kind " << kind;
            record.assign(f.begin() + pos, f.begin() + pos + size);
        } else {
            // Holds for files as the builder writes them. RewriteSetup stores its chunks with
            // flags 0, so its output cannot be read back here.
            EXPECT_EQ(flags, kf::CHUNK_COMPRESSED) << "kind " << kind;
            method = f[pos + 4];
            // A packed chunk begins with the unpacked size in four bytes and the method in one, so
            // a chunk of size 105 has 100 bytes of packed stream.
            record = UnpackMethod(method, &f[pos + 5], size - 5, kf::LoadU32(&f[pos]));
        }
        pos += size;
        s.chunks.push_back({kind, flags, record, method});
        // The parsers get a copy of their own, while the chunk keeps the record as read for
        // RewriteSetup.
        std::vector<uint8_t>& raw = s.raw.emplace_back(record);
        uint32_t n = static_cast<uint32_t>(raw.size());
        switch (kind) {
        case kf::CHUNK_SETTINGS: EXPECT_TRUE(ParseSettings(raw.data(), n, &s.settings)); break;
        case kf::CHUNK_LANGUAGE:
            // All lists kept per language grow together here, and the chunks that follow belong to
            // this language until the next one starts.
            ++language;
            s.languages.emplace_back();
            s.items.emplace_back();
            s.uninstallData.emplace_back();
            s.entries.emplace_back();
            EXPECT_TRUE(ParseLanguage(raw.data(), n, &s.languages.back()));
            break;
        case kf::CHUNK_ITEM_LIST: EXPECT_TRUE(ParseItemList(raw.data(), n, &s.items.at(language))); break;
        case kf::CHUNK_UNINSTALL_DATA: s.uninstallData.at(language) = record; break;
        case kf::CHUNK_INI_ENTRIES:
        case kf::CHUNK_REGISTRY_ENTRIES:
        case kf::CHUNK_TEXT_EDITS:
            EXPECT_FALSE(s.entries.at(language)[kind - kf::CHUNK_INI_ENTRIES]) << "a second list of kind " << kind;
            s.entries.at(language)[kind - kf::CHUNK_INI_ENTRIES] = record;
            break;
        case kf::CHUNK_UNINSTALLER_IMAGE: s.uninstallerImage = record; break;
        case kf::CHUNK_PICTURE_TABLE: s.pictureTable = record; break;
        case kf::CHUNK_SCREEN_SIZES: s.screenSizes = record; break;
        case kf::CHUNK_BACKDROP_IMAGE: s.backdropImages.push_back(record); break;
        case kf::CHUNK_TITLE_TEXT: s.titleText = record; break;
        case kf::CHUNK_TITLE_FONT: s.titleFont = record; break;
        case kf::CHUNK_PREVIEW_REQUEST: s.previewRequest = record; break;
        case kf::CHUNK_EXTENSION_LIBRARY:
        case kf::CHUNK_EXTENSION_DATA: break;  // read from chunks
        case kf::CHUNK_VOLUME_DIGESTS: EXPECT_TRUE(CheckVolumeDigests(raw.data(), n)); break;
        default: ADD_FAILURE() << "unexpected chunk kind " << kind;
        }
    }
    // Volumes are read from number 1 up to the first that is missing or empty. Their data, without
    // the four size bytes, is joined to that of the setup file, so an item's offset indexes s.data
    // directly wherever the item lies.
    for (int v = 1;; ++v) {
        std::vector<uint8_t> volume = ReadFile(kb::VolumePath(setup, v));
        if (volume.empty()) break;
        uint32_t size = kf::LoadU32(volume.data());
        EXPECT_EQ(volume.size(), size + 4u);
        s.volumeSizes.push_back(size);
        s.data.insert(s.data.end(), volume.begin() + 4, volume.end());
    }
    EXPECT_TRUE(CheckItemOwners(s.items.data(), static_cast<int>(s.items.size())));
    return s;
}

// Items are found by walking from one to the next, so index must be below the number of items in
// the list; it is not checked here.
uint8_t* ItemAt(const ParsedSetup& setup, int language, int index) {
    uint8_t* item = setup.items.at(language).first;
    for (int i = 0; i < index; ++i) item = NextItem(item);
    return item;
}

std::vector<uint8_t> ItemContent(const ParsedSetup& setup, const uint8_t* item) {
    uint32_t offset = ItemField(item, kf::ITEM_DATA_OFFSET), packed = ItemField(item, kf::ITEM_PACKED_SIZE);
    // The sum is made in 64 bits, because in 32 an offset of 0xFFFFFFF0 plus 0x20 would wrap to
    // 0x10 and pass. At least one byte is needed for the method in front of the stream.
    if (offset + static_cast<uint64_t>(packed) > setup.data.size() || packed < 1) {
        ADD_FAILURE() << "item data lies outside the file data";
        return {};
    }
    const uint8_t* p = setup.data.data() + offset;
    return UnpackMethod(p[0], p + 1, packed - 1, ItemField(item, kf::ITEM_FILE_SIZE));
}

// Writes the setup file again with every chunk stored, after edit changed
// the records: how a hostile file is made from a sound one.
void RewriteSetup(const fs::path& setup, ParsedSetup& s, const std::function<void(ParsedSetup&)>& edit) {
    // Works on the caller's own struct, so the changes stay in s after the call. A record may
    // change its length, since its size is taken afterwards.
    edit(s);
    std::vector<uint8_t> f = ReadFile(setup);
    // Keeps the program and the six marker bytes; all that follows is written anew.
    f.resize(s.marker + 6);
    auto u16 = [&](uint16_t v) { f.push_back(v & 0xFF), f.push_back(v >> 8); };
    // Low half first, and the low byte first within each: 0x12345678 becomes 78 56 34 12.
    auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
    for (const Chunk& c : s.chunks) {
        u16(c.kind);
        // Flags 0 mark the chunk as stored, so the record follows directly without the five bytes
        // of size and method.
        u16(0);
        u32(static_cast<uint32_t>(c.record.size()));
        f.insert(f.end(), c.record.begin(), c.record.end());
    }
    u16(kf::CHUNK_END);
    u16(0);
    u32(s.firstDataSize);
    u32(s.firstDataSize);
    // s.data also holds what came from the volumes. Only the first part belongs in the setup file;
    // the volume files on disk are left as they are.
    f.insert(f.end(), s.data.begin(), s.data.begin() + s.firstDataSize);
    std::FILE* out = std::fopen(setup.c_str(), "wb");
    std::fwrite(f.data(), 1, f.size(), out);
    std::fclose(out);
}

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace kbt
