// The setup file's identity: the version resource and icon written into
// the setup program's image, its headers kept consistent, and builds that
// give the same bytes whatever the file times of the sources.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "base/error.h"
#include "base/pe_resources.h"
#include "base/setup_file.h"
#include "fixture.h"
#include "look/icon.h"
#include "package/package_load.h"
#include "readback/readback.h"
#include "write/identity.h"

namespace kbt {
namespace {

// ---- independent readers ----------------------------------------------------

struct SectionView {
    // The section header's eight name bytes without their zero padding; a name that fills all
    // eight has no terminator.
    std::string name;
    // Address is relative to the loaded image and rawAt is an offset in the file, so the two must
    // not be mixed. Sections are checked once in each of these two orders.
    uint32_t virtualSize, address, rawSize, rawAt, characteristics;
};

struct PeView {
    bool plus = false;
    // Copied from the headers as they stand; ExpectConsistent recomputes the sizes from the
    // sections and compares.
    uint32_t timeStamp = 0, sizeOfImage = 0, initializedData = 0, checksum = 0, sectionAlignment = 0, fileAlignment = 0,
             sizeOfHeaders = 0;
    // File offset of the checksum field, kept because Checksum has to leave that field out of its
    // sum.
    size_t checksumAt = 0;
    // Indexed by the directory numbers of the PE format, so absent ones stay in the list as zero
    // pairs.
    std::vector<std::pair<uint32_t, uint32_t>> directories;  // rva, size
    std::vector<SectionView> sections;
};

// Reads fixed offsets with no bounds checks, so it expects an image whose headers lie fully inside
// the file. It shares no parsing code with the builder's resource reader, which lets the tests
// check one against the other.
PeView ReadPe(const std::vector<uint8_t>& f) {
    PeView v;
    // The DOS header's word at 0x3C leads to the PE signature. The file header follows 4 bytes
    // later and the optional header 24 bytes later.
    uint32_t pe = kf::LoadU32(&f[0x3C]);
    uint32_t sections = kf::LoadU16(&f[pe + 6]);
    uint32_t optionalSize = kf::LoadU16(&f[pe + 20]);
    v.timeStamp = kf::LoadU32(&f[pe + 8]);
    uint32_t opt = pe + 24;
    // 0x20B marks PE32+. The fields read from here to the checksum have the same offsets in both
    // formats; just the directories start later.
    v.plus = kf::LoadU16(&f[opt]) == 0x20B;
    v.initializedData = kf::LoadU32(&f[opt + 8]);
    v.sectionAlignment = kf::LoadU32(&f[opt + 32]);
    v.fileAlignment = kf::LoadU32(&f[opt + 36]);
    v.sizeOfImage = kf::LoadU32(&f[opt + 56]);
    v.sizeOfHeaders = kf::LoadU32(&f[opt + 60]);
    v.checksumAt = opt + 64;
    v.checksum = kf::LoadU32(&f[opt + 64]);
    // PE32+ has wider stack and heap sizes, which push the directories from offset 96 to 112. In
    // both formats the directory count is the word right before them.
    uint32_t dirs = opt + (v.plus ? 112 : 96);
    for (uint32_t i = 0; i < kf::LoadU32(&f[dirs - 4]); ++i)
        v.directories.push_back({kf::LoadU32(&f[dirs + 8 * i]), kf::LoadU32(&f[dirs + 8 * i + 4])});
    for (uint32_t i = 0; i < sections; ++i) {
        // The section table starts where the optional header ends by its stated size, not after
        // the last directory. An entry takes 40 bytes.
        const uint8_t* s = &f[opt + optionalSize + 40 * i];
        // Constructed with an explicit length because the name may lack a terminator. When find
        // gives npos, substr keeps all eight characters.
        std::string name(reinterpret_cast<const char*>(s), 8);
        v.sections.push_back({name.substr(0, name.find('\0')), kf::LoadU32(s + 8), kf::LoadU32(s + 12),
                              kf::LoadU32(s + 16), kf::LoadU32(s + 20), kf::LoadU32(s + 36)});
    }
    return v;
}

// The PE checksum word by word, as Windows computes it over a whole file.
uint32_t Checksum(const std::vector<uint8_t>& f, size_t fieldAt) {
    uint32_t sum = 0;
    for (size_t i = 0; i < f.size(); i += 2) {
        // The field cannot be part of its own sum, so its two words are skipped. This works just
        // for an even fieldAt, since i moves in steps of two.
        if (i == fieldAt || i == fieldAt + 2) continue;
        // Words are little-endian, and the last byte of a file of odd length counts as a word with
        // a zero high byte.
        sum += f[i] | (i + 1 < f.size() ? f[i + 1] << 8 : 0);
        // Folds the carry back in: 0xFFFF + 2 = 0x10001 becomes 1 + 1 = 2. One fold per word is
        // enough, as two 16-bit values add up to at most 0x1FFFE, which folds to 0xFFFF.
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    // The file length is added after folding, so the result may exceed 16 bits.
    return sum + static_cast<uint32_t>(f.size());
}

// What a loader relies on: sections in address order without overlap, in
// the file without overlap, SizeOfImage covering the last, every directory
// inside a section.
void ExpectConsistent(const std::vector<uint8_t>& image) {
    PeView v = ReadPe(image);
    // A copy to sort, first by address and later by file position.
    std::vector<SectionView> s = v.sections;
    std::sort(s.begin(), s.end(), [](auto& a, auto& b) { return a.address < b.address; });
    uint64_t end = 0;
    for (const SectionView& x : s) {
        SCOPED_TRACE(x.name);
        EXPECT_EQ(x.address % v.sectionAlignment, 0u);
        EXPECT_GE(x.address, end);
        // Rounds the section's end up to the alignment, which must be a power of two. With address
        // 0x1000, larger size 0x1234 and alignment 0x1000, 0x2234 becomes 0x3000. The 64-bit
        // arithmetic keeps a huge size from wrapping round to a small end that would pass.
        end = (uint64_t{x.address} + std::max(x.virtualSize, x.rawSize) + v.sectionAlignment - 1) &
              ~uint64_t{v.sectionAlignment - 1};
        EXPECT_LE(uint64_t{x.rawAt} + x.rawSize, image.size());
        // A section without file data, such as one for zeroed variables, has no meaningful file
        // position, so its alignment is not tested.
        if (x.rawSize) {
            EXPECT_EQ(x.rawAt % v.fileAlignment, 0u);
        }
    }
    // Must be equal, not just large enough: end is now the rounded end of the section with the
    // highest address.
    EXPECT_EQ(v.sizeOfImage, end);
    std::sort(s.begin(), s.end(), [](auto& a, auto& b) { return a.rawAt < b.rawAt; });
    // Starting at the size of the headers also catches section data that overlaps the headers
    // themselves.
    uint64_t fileEnd = v.sizeOfHeaders;
    for (const SectionView& x : s) {
        if (!x.rawSize) continue;
        EXPECT_GE(x.rawAt, fileEnd) << x.name;
        fileEnd = uint64_t{x.rawAt} + x.rawSize;
    }
    // Flag 0x40 marks initialized data. The header's total is the sum of the raw sizes, so growing
    // the resource section has to change it too.
    uint32_t initialized = 0;
    for (const SectionView& x : v.sections)
        if (x.characteristics & 0x40) initialized += x.rawSize;
    EXPECT_EQ(v.initializedData, initialized);
    for (size_t d = 0; d < v.directories.size(); ++d) {
        auto [rva, size] = v.directories[d];
        // Address 0 means the directory is absent. Directory 4 holds the certificates, whose
        // address is a file offset, so looking for it in a section would make no sense.
        if (rva == 0 || d == 4) continue;
        bool inside = std::any_of(v.sections.begin(), v.sections.end(), [&](const SectionView& x) {
            return rva >= x.address && uint64_t{rva} + size <= uint64_t{x.address} + std::max(x.virtualSize, x.rawSize);
        });
        EXPECT_TRUE(inside) << "directory " << d;
    }
}

// The bytes of one section by name.
std::vector<uint8_t> SectionBytes(const std::vector<uint8_t>& image, const std::string& name) {
    // The smaller of the two sizes drops the padding up to the file alignment. An unknown name
    // gives an empty vector, so comparing a section that two images both lack succeeds.
    for (const SectionView& s : ReadPe(image).sections)
        if (s.name == name)
            return {image.begin() + s.rawAt, image.begin() + s.rawAt + std::min(s.rawSize, s.virtualSize)};
    return {};
}

// Keeps the low byte of each UTF-16 unit and stops at a zero unit or after the given number of
// units. Just ASCII texts come out right, so the tests' expected texts must stay ASCII.
std::string Narrow(const uint8_t* p, size_t units) {
    std::string out;
    for (size_t i = 0; i < units && (p[2 * i] || p[2 * i + 1]); ++i) out += static_cast<char>(p[2 * i]);
    return out;
}

// VerQueryValue's walk: each block is u16 length, u16 value length, u16 type,
// key, value and children on 4-byte boundaries. Texts of the first string
// table by key, and the numbers of the fixed info.
struct VersionView {
    std::map<std::string, std::string> texts;
    // Two version numbers to a word, the first in the high half: 4.2.1 gives MS 0x00040002 and LS
    // 0x00010000.
    uint32_t fileMS = 0, fileLS = 0, productMS = 0, productLS = 0;
    // The language is in the low half and the code page in the high half.
    uint32_t translation = 0;
};

VersionView ReadVersion(const std::vector<uint8_t>& r) {
    VersionView v;
    // Offset of a block's value: past the six header bytes, the key and its terminator, rounded up
    // to 4. For a block at 0 with the 15 characters of VS_VERSION_INFO the terminator is at 36,
    // the key ends at 38 and the value starts at 40.
    auto keyEnd = [&](size_t at) {
        size_t k = at + 6;
        while (r[k] || r[k + 1]) k += 2;
        return (k + 2 + 3) & ~size_t{3};
    };
    // Handles sibling blocks in a loop and children by recursion. Depth 0 is the root, 1 the
    // StringFileInfo or VarFileInfo block, 2 a string table or the translation, 3 a single text. A
    // lambda cannot name itself, so it is passed to itself as the first argument.
    auto walk = [&](auto& self, size_t at, size_t end, int depth, std::string parent) -> void {
        while (at + 6 <= end) {
            size_t length = kf::LoadU16(&r[at]), valueLength = kf::LoadU16(&r[at + 2]);
            // Zero length means padding; without this stop the loop would never move on.
            if (length == 0) break;
            std::string key = Narrow(&r[at + 6], (length - 6) / 2);
            size_t value = keyEnd(at);
            if (depth == 0) {
                EXPECT_EQ(key, "VS_VERSION_INFO");
                EXPECT_EQ(valueLength, 52u);
                EXPECT_EQ(kf::LoadU32(&r[value]), 0xFEEF04BDu);
                v.fileMS = kf::LoadU32(&r[value + 8]);
                v.fileLS = kf::LoadU32(&r[value + 12]);
                v.productMS = kf::LoadU32(&r[value + 16]);
                v.productLS = kf::LoadU32(&r[value + 20]);
                // The root's children start after the fixed info, again on a 4-byte boundary, and
                // end with the root block.
                self(self, (value + valueLength + 3) & ~size_t{3}, at + length, 1, key);
            } else if (depth == 3 && parent != "VarFileInfo") {
                // For a text the value length counts 16-bit units, which is what Narrow takes; the
                // terminator is dropped there.
                v.texts[key] = Narrow(&r[value], valueLength);
            } else if (depth == 2 && parent == "VarFileInfo") {
                v.translation = kf::LoadU32(&r[value]);
            } else {
                // The type word tells the unit of the value length: nonzero means text, counted in
                // 16-bit units and therefore doubled; zero means binary, counted in bytes.
                size_t children = (value + (kf::LoadU16(&r[at + 4]) ? valueLength * 2 : valueLength) + 3) & ~size_t{3};
                // From depth 1 on, the parent handed down stays the depth 1 key. That is how
                // depths 2 and 3 know whether they are under VarFileInfo.
                self(self, children, at + length, depth + 1, depth == 1 ? key : parent);
            }
            // A block's length leaves out the padding after it, so the next sibling is found by
            // rounding up.
            at = (at + length + 3) & ~size_t{3};
        }
    };
    walk(walk, 0, r.size(), 0, "");
    return v;
}

// Looks by number and returns the first match in whatever language, or null. The pointer leads
// into the tree, so the tree must outlive it and stay unchanged.
const kb::Resource* Find(const kb::ResourceTree& tree, uint16_t type, uint16_t id) {
    for (const kb::Resource& r : tree.resources)
        if (r.type == kb::ResourceKey::Id(type) && r.name == kb::ResourceKey::Id(id)) return &r;
    return nullptr;
}

// ---- icons made here --------------------------------------------------------

// A bitmap icon image: BITMAPINFOHEADER, 32-bit colours, the AND mask.
std::vector<uint8_t> BitmapImage(uint32_t size, uint8_t shade) {
    // Header, four bytes per pixel, and one mask bit per pixel with rows padded to 32 bits. Size
    // 16 gives 40 + 1024 + 16 * 4 = 1128 bytes; the damaged icon cases rely on this layout.
    std::vector<uint8_t> d(40 + size * size * 4 + size * ((size + 31) / 32 * 4), 0);
    kf::StoreU32(&d[0], 40);
    kf::StoreU32(&d[4], size);
    // An icon's bitmap header states twice the height, for the colour rows and the mask rows
    // together.
    kf::StoreU32(&d[8], 2 * size);
    kf::StoreU16(&d[12], 1);
    kf::StoreU16(&d[14], 32);
    // The shade makes images of different calls differ, so a mix-up shows when their bytes are
    // compared. The mask stays zero.
    for (size_t i = 40; i < 40 + size * size * 4; ++i) d[i] = static_cast<uint8_t>(shade + i);
    return d;
}

// The PNG signature and a header chunk: all the builder looks at.
std::vector<uint8_t> PngImage() {
    // Signature, chunk length 13, the type IHDR, then width and height 256, depth 8 and colour
    // type 6. The last four bytes fill the place of the chunk's CRC and are not a computed one.
    static const uint8_t head[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0,
                                   0,    1,   0,   0,   0,    1,    0,    8,    6, 0, 0, 0,  1,   2,   3,   4};
    std::vector<uint8_t> d(200, 0x5A);
    for (size_t i = 0; i < sizeof head; ++i) d[i] = head[i];
    return d;
}

// Builds an icon file: a 6-byte header, a 16-byte entry per image, then the images in order. The
// bits go into the entries alone and need not agree with the images.
std::vector<uint8_t> IconFile(const std::vector<std::vector<uint8_t>>& images, uint16_t bits = 32) {
    std::vector<uint8_t> f(6 + 16 * images.size());
    // Type 1 is an icon; 2 would be a cursor, which one of the damaged cases uses.
    kf::StoreU16(&f[2], 1);
    kf::StoreU16(&f[4], static_cast<uint16_t>(images.size()));
    for (size_t i = 0; i < images.size(); ++i) {
        uint8_t* e = &f[6 + 16 * i];
        // Width and height follow from the position, not from the image: 16, 32, 64, 128, and for
        // the fifth 256, which is cut to 0, the format's way to write 256.
        e[0] = e[1] = static_cast<uint8_t>(16 << i);
        kf::StoreU16(e + 4, 1);
        kf::StoreU16(e + 6, bits);
        kf::StoreU32(e + 8, static_cast<uint32_t>(images[i].size()));
        // The file's current size is where the next image will start. For images of 1128 and 200
        // bytes the offsets are 38 and 1166. The entry must be complete before the insert below,
        // which can move the buffer and leave e dangling.
        kf::StoreU32(e + 12, static_cast<uint32_t>(f.size()));
        f.insert(f.end(), images[i].begin(), images[i].end());
    }
    return f;
}

// The setup programs the build made, PE32 and its x86_64 twin.
std::vector<fs::path> BuiltStubs() {
    // The PE32 program comes first when it exists, so tests that use stubs[0] prefer it. The list
    // is empty when neither was built, and callers have to check that before indexing.
    std::vector<fs::path> stubs;
    for (const char* p : {"kestra-setup.exe", "win64/kestra-setup.exe"})
        if (fs::exists(fs::path(KESTRA_DIST) / p)) stubs.push_back(fs::path(KESTRA_DIST) / p);
    return stubs;
}

// Builds toml in dir from stub; returns the setup file.
fs::path Build(const TempDir& dir, const std::string& toml, const fs::path& stub,
               const std::string& out = "setup.exe") {
    // The sources named in toml must already be in dir. A BuildError from loading or building
    // passes through to the caller, which the refusal tests count on.
    kb::Package package = kb::LoadPackage(dir.Write("package.toml", toml));
    kb::BuildOptions options;
    options.output = dir.Path() / out;
    options.image = stub;
    options.jobs = 1;
    options.quiet = true;
    kb::BuildSetup(package, options);
    return options.output;
}

// Sets or removes an environment variable for one scope. The environment belongs to the whole
// process, so the destructor puts the old state back for the tests that follow, also when a failed
// assertion or an exception leaves the scope early.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied before the change, because setenv may invalidate the pointer
        // getenv returned.
        if (const char* old = std::getenv(name)) old_ = old;
        // A null value removes the variable, which is not the same as setting it to an empty
        // string.
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }

private:
    // Just the pointer is kept, so the name must outlive the object; the tests pass literals.
    const char* name_;
    // No value means the variable was not set before, and the destructor then removes it.
    std::optional<std::string> old_;
};

// ---- tests ------------------------------------------------------------------

TEST(Identity, VersionNumbers) {
    // One to four decimal parts of at most 65535 are numbers; missing parts are zero and leading
    // zeros are allowed, so 07 reads as 7. Signs, blanks, empty parts, a fifth part or other text
    // give no numbers at all rather than the part that could be read.
    struct Case {
        const char* text;
        std::optional<std::array<uint16_t, 4>> numbers;
    } cases[] = {
        {"1", {{1, 0, 0, 0}}},
        {"2.1", {{2, 1, 0, 0}}},
        {"1.2.3", {{1, 2, 3, 0}}},
        {"1.2.3.4", {{1, 2, 3, 4}}},
        {"65535.0.07.65535", {{65535, 0, 7, 65535}}},
        {"", std::nullopt},
        {"1.", std::nullopt},
        {".1", std::nullopt},
        {"1..2", std::nullopt},
        {"1.2.3.4.5", std::nullopt},
        {"65536", std::nullopt},
        {"1.0 beta", std::nullopt},
        {"v1.0", std::nullopt},
        {"+1", std::nullopt},
        {"-1", std::nullopt},
        {" 1", std::nullopt},
        {"#Date#", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(kb::ParseVersionNumbers(c.text), c.numbers);
    }
}

// A version that is no numbers still builds, as the list of installed
// programs has always taken it: a warning, 0.0.0.0 in the fixed info.
TEST(Identity, AFreeFormVersionIsWarnedAboutAndKept) {
    TempDir dir;
    dir.Write("a.txt", "alpha");
    kb::Package p = kb::LoadPackage(
        dir.Write("package.toml", "[package]\nname = \"X\"\nversion = \"2.0 beta\"\n[[file]]\nsource = \"a.txt\"\n"));
    ASSERT_EQ(p.warnings.size(), 1u);
    EXPECT_EQ(p.warnings[0].where.line, 3);
    EXPECT_NE(p.warnings[0].reason.find("0.0.0.0"), std::string::npos);
    // Makes the resource straight from the package, so this test needs no built setup program.
    VersionView v = ReadVersion(kb::VersionResource(p.identity.numbers, kb::VersionTexts(p, "x.exe")));
    EXPECT_EQ(v.fileMS, 0u);
    EXPECT_EQ(v.texts["ProductVersion"], "2.0 beta");
}

// The good file has its directory at 0 to 37, the bitmap at 38 and the PNG at 1166, 1366 bytes in
// all. Each damaged case is empty, a few bytes of its own, or this file with one spot changed or
// its end cut, and must be refused with its own reason.
TEST(Identity, DamagedIconsAreNamedWithTheReason) {
    std::vector<uint8_t> good = IconFile({BitmapImage(16, 1), PngImage()});
    // Overwrites bytes in a fresh copy of the good file, so cases do not affect each other. The
    // bytes must fit between the offset and the end.
    auto changed = [&](size_t at, std::vector<uint8_t> bytes) {
        std::vector<uint8_t> f = good;
        std::copy(bytes.begin(), bytes.end(), f.begin() + static_cast<std::ptrdiff_t>(at));
        return f;
    };
    // One byte short, so the second image, which the directory still gives as 200 bytes, runs past
    // the end.
    std::vector<uint8_t> cut(good.begin(), good.end() - 1);
    // Offset 50 is the plane count, 12 bytes into the header of the bitmap at 38.
    std::vector<uint8_t> threePlanes = changed(6 + 32 + 12, {3, 0});
    // Offsets in the cases: 4 is the image count, 6 + 12 the first entry's image offset, 6 + 16 +
    // 8 the second entry's size, 6 + 32 the start of the first image, and size - 200 + 12 the
    // PNG's first chunk type. A count of 200 would need 6 + 3200 bytes of directory, more than the
    // whole file has.
    struct Case {
        const char* title;
        std::vector<uint8_t> file;
        const char* reason;
    } cases[] = {
        {"empty", {}, "too short for an icon file (0 bytes)"},
        {"a bitmap file", {'B', 'M', 0, 0, 0, 0, 0, 0}, "not an icon file"},
        {"a cursor", changed(2, {2, 0}), "a cursor file, not an icon"},
        {"no images", changed(4, {0, 0}), "without images"},
        {"directory cut", changed(4, {200, 0}), "directory of 200 images runs past the end"},
        {"image cut", cut, "image 2 of 2 (200 bytes at offset"},
        {"image in the directory", changed(6 + 12, {8, 0, 0, 0}), "image 1 of 2 lies inside the directory"},
        {"empty image", changed(6 + 16 + 8, {0, 0, 0, 0}), "image 2 of 2 is empty"},
        {"neither PNG nor bitmap", changed(6 + 32, {7, 0, 0, 0}), "image 1 of 2 is neither a PNG nor a bitmap"},
        {"three planes", threePlanes, "in 3 planes"},
        {"a PNG without its header", changed(good.size() - 200 + 12, {'X'}), "without its header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        std::vector<kb::IconImage> images;
        EXPECT_NE(kb::ReadIconFile(c.file, images).find(c.reason), std::string::npos)
            << kb::ReadIconFile(c.file, images);
    }
    // and through a description: the file, the line, the key
    TempDir dir;
    dir.Write("a.txt", "alpha");
    dir.WriteBytes("app.ico", cut);
    try {
        kb::LoadPackage(
            dir.Write("package.toml", "[package]\nsetup_icon = \"app.ico\"\n[[file]]\nsource = \"a.txt\"\n"));
        ADD_FAILURE() << "no error";
    } catch (const kb::BuildError& e) {
        // The icon key is on the second line of the description.
        EXPECT_EQ(e.line(), 2);
        EXPECT_EQ(e.field(), "package.setup_icon");
        EXPECT_NE(e.reason().find("app.ico: image 2 of 2"), std::string::npos) << e.what();
    }
    std::vector<kb::IconImage> images;
    // No truncation tried here may be accepted, from the empty file on. The step of 7 lets cuts
    // fall in the header, the entries and the images.
    for (size_t cut = 0; cut < good.size(); cut += 7)
        EXPECT_NE(kb::ReadIconFile(std::span(good).first(cut), images), "");
    ASSERT_EQ(kb::ReadIconFile(good, images), "");
    // The same vector went through all the failed reads above, so exactly two images also shows
    // that nothing of them is left.
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[1].bitCount, 32);  // PNG: the directory's depth kept
}

// The resource directory reads back as it was written: named and numbered
// types and names, languages, code pages, data of odd sizes.
TEST(Identity, ResourceTreeRoundTrip) {
    kb::ResourceTree tree;
    tree.timeStamp = 1234;
    auto named = [](std::u16string n) { return kb::ResourceKey{true, 0, n}; };
    // Deliberately out of directory order, with one name in two languages, data of odd length and
    // an empty resource.
    tree.resources = {
        {kb::ResourceKey::Id(24), kb::ResourceKey::Id(1), 0x409, 0, {1, 2, 3}},
        {named(u"PNG"), named(u"LOGO"), 0x407, 1252, std::vector<uint8_t>(1001, 7)},
        {kb::ResourceKey::Id(3), kb::ResourceKey::Id(2), 0x409, 0, {9}},
        {kb::ResourceKey::Id(3), kb::ResourceKey::Id(1), 0x409, 0, {8, 8}},
        {named(u"PNG"), named(u"LOGO"), 0x409, 0, {5}},
        {named(u"PNG"), kb::ResourceKey::Id(7), 0, 0, {}},
    };
    // Data entries in a resource section hold image addresses, not offsets in the section, so
    // writer and reader must be given the same base.
    std::vector<uint8_t> bytes = kb::WriteResourceTree(tree, 0x5000);
    kb::ResourceTree back;
    ASSERT_EQ(kb::ReadResourceTree(bytes, 0x5000, 0x5000, back), "");
    EXPECT_EQ(back.timeStamp, 1234u);
    ASSERT_EQ(back.resources.size(), tree.resources.size());
    // Searched for rather than compared by position, because the tree comes back in the
    // directory's order and not in the order given above.
    for (const kb::Resource& r : tree.resources) {
        bool found = std::any_of(back.resources.begin(), back.resources.end(), [&](const kb::Resource& b) {
            return b.type == r.type && b.name == r.name && b.language == r.language && b.codepage == r.codepage &&
                   b.data == r.data;
        });
        EXPECT_TRUE(found);
    }
    // names first, then ids ascending, in every table
    EXPECT_TRUE(back.resources[0].type.named);
    EXPECT_EQ(back.resources.back().type.id, 24);
}

// Whatever the damage to a resource section, reading it fails cleanly.
TEST(Identity, DamagedResourceDirectoriesFailCleanly) {
    kb::ResourceTree tree;
    tree.resources = {{kb::ResourceKey::Id(3), kb::ResourceKey::Id(1), 0x409, 0, {1, 2, 3, 4}},
                      {kb::ResourceKey::Id(14), kb::ResourceKey{true, 0, u"X"}, 0x409, 0, {5, 6}}};
    const std::vector<uint8_t> bytes = kb::WriteResourceTree(tree, 0x1000);
    // No result is checked here or in the next loop: some damage leaves a readable directory. The
    // test is that each call returns without a crash.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        kb::ResourceTree back;
        kb::ReadResourceTree(std::span(bytes).first(cut), 0x1000, 0x1000, back);
    }
    for (size_t at = 0; at < bytes.size(); ++at) {
        // 0x80 in the top byte of an entry's word sets the flag for a name or a subdirectory; 0xFF
        // makes offsets and counts run far past the end.
        for (uint8_t value : {0x00, 0x80, 0xFF, 0x10}) {
            std::vector<uint8_t> damaged = bytes;
            damaged[at] = value;
            kb::ResourceTree back;
            kb::ReadResourceTree(damaged, 0x1000, 0x1000, back);
        }
    }
    // an entry that leads back to the root is refused, not followed
    std::vector<uint8_t> loop = bytes;
    // The root's header takes 16 bytes, and the second word of its first entry says where that
    // entry leads. The high bit means a subdirectory and the rest is its offset, here 0, the root
    // itself.
    kf::StoreU32(&loop[16 + 4], 0x80000000);
    kb::ResourceTree back;
    EXPECT_NE(kb::ReadResourceTree(loop, 0x1000, 0x1000, back), "");
}

// The real setup programs, PE32 and x86_64: the version resource and icon
// land in their resources, every header agrees, the rest is untouched.
TEST(Identity, TheSetupProgramCarriesThePackagesVersionAndIcon) {
    std::vector<fs::path> stubs = BuiltStubs();
    if (stubs.empty()) GTEST_SKIP() << "no setup program in " << KESTRA_DIST << " (scripts/build.sh makes it)";
    for (const fs::path& stub : stubs) {
        SCOPED_TRACE(stub.string());
        TempDir dir;
        dir.Write("a.txt", "alpha");
        std::vector<std::vector<uint8_t>> pictures = {BitmapImage(16, 1), BitmapImage(32, 2), PngImage()};
        dir.WriteBytes("app.ico", IconFile(pictures));
        // The output name is not the default, so that the OriginalFilename checked below can only
        // come from it.
        fs::path setup = Build(dir,
                               "[package]\nname = \"Acme Editor\"\nversion = \"4.2.1\"\npublisher = \"Acme Ltd\"\n"
                               "description = \"Acme Editor installer\"\ncopyright = \"(c) 2026 Acme\"\n"
                               "setup_icon = \"app.ico\"\n[[file]]\nsource = \"a.txt\"\n",
                               stub, "acme-setup.exe");
        std::vector<uint8_t> before = ReadFile(stub), after = ReadFile(setup);
        ParsedSetup parsed = ReadSetup(setup);
        // Just the part before the start marker is the program; what the builder appends after it
        // belongs to no section.
        std::vector<uint8_t> image(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(parsed.marker));
        ExpectConsistent(image);

        kb::ImageResources old = kb::ReadImageResources(before), now = kb::ReadImageResources(image);
        ASSERT_EQ(now.problem, "");
        // the version resource, read as VerQueryValue walks it
        const kb::Resource* version = Find(now.tree, 16, 1);
        ASSERT_NE(version, nullptr);
        VersionView v = ReadVersion(version->data);
        EXPECT_EQ(v.fileMS, 0x00040002u);
        EXPECT_EQ(v.fileLS, 0x00010000u);
        EXPECT_EQ(v.productMS, v.fileMS);
        EXPECT_EQ(v.translation, 0x04B00409u);
        std::map<std::string, std::string> texts = {{"CompanyName", "Acme Ltd"},
                                                    {"FileDescription", "Acme Editor installer"},
                                                    {"FileVersion", "4.2.1"},
                                                    {"LegalCopyright", "(c) 2026 Acme"},
                                                    {"OriginalFilename", "acme-setup.exe"},
                                                    {"ProductName", "Acme Editor"},
                                                    {"ProductVersion", "4.2.1"}};
        // Comparing the whole map also fails on a text that should not be there, such as one left
        // from the program's own version resource.
        EXPECT_EQ(v.texts, texts);
        // icon 800 names the new images, which hold the icon file's bytes
        const kb::Resource* group = Find(now.tree, 14, 800);
        ASSERT_NE(group, nullptr);
        ASSERT_EQ(kf::LoadU16(&group->data[4]), pictures.size());
        for (size_t i = 0; i < pictures.size(); ++i) {
            // A group entry is an icon file's entry with the 4-byte offset replaced by a 2-byte
            // resource number. It is therefore 14 bytes long, not 16, with the number at offset 12
            // and the size still at 8.
            uint16_t id = kf::LoadU16(&group->data[6 + 14 * i + 12]);
            const kb::Resource* icon = Find(now.tree, 3, id);
            ASSERT_NE(icon, nullptr);
            EXPECT_EQ(icon->data, pictures[i]);
            EXPECT_EQ(kf::LoadU32(&group->data[6 + 14 * i + 8]), pictures[i].size());
        }
        size_t icons = std::count_if(now.tree.resources.begin(), now.tree.resources.end(),
                                     [](const kb::Resource& r) { return r.type == kb::ResourceKey::Id(3); });
        EXPECT_EQ(icons, pictures.size());  // the program's own images are gone
        // everything else as it was: dialogs and the manifest
        for (const kb::Resource& r : old.tree.resources) {
            if (r.type == kb::ResourceKey::Id(3) || r.type == kb::ResourceKey::Id(14)) continue;
            // Find goes by number and takes the first language, so this comparison holds for
            // resources with a numbered type and name and a single language.
            const kb::Resource* same = Find(now.tree, r.type.id, r.name.id);
            ASSERT_NE(same, nullptr);
            EXPECT_EQ(same->data, r.data);
            EXPECT_EQ(same->language, r.language);
        }
        // the sections before the resources unchanged, the relocations moved whole
        for (const char* name : {".text", ".data", ".rdata", ".reloc"})
            EXPECT_EQ(SectionBytes(image, name), SectionBytes(before, name)) << name;
        // the checksum is that of the whole setup file
        PeView pe = ReadPe(after);
        // Makes sure that the program had a checksum to begin with.
        EXPECT_NE(ReadPe(before).checksum, 0u);
        EXPECT_EQ(pe.checksum, Checksum(after, pe.checksumAt));
        // and kestra inspect finds it sound
        kb::Inspection inspection = kb::InspectSetup(setup, true);
        // The first problem is read just when the check fails, and then the list is not empty.
        EXPECT_TRUE(inspection.problems.empty()) << inspection.problems[0];
    }
}

// A setup program with damaged headers is refused or rewritten, never read
// or written out of bounds.
TEST(Identity, DamagedProgramHeadersFailCleanly) {
    std::vector<fs::path> stubs = BuiltStubs();
    if (stubs.empty()) GTEST_SKIP() << "no setup program in " << KESTRA_DIST;
    const std::vector<uint8_t> stub = ReadFile(stubs[0]);
    kb::ResourceTree tree;
    // The 5000 bytes give the replacement some real content to place while the headers are
    // damaged.
    tree.resources = {{kb::ResourceKey::Id(16), kb::ResourceKey::Id(1), 0x409, 0, std::vector<uint8_t>(5000, 1)}};
    // Each of the first 0x400 bytes is set to both extremes, one at a time, in a fresh copy, since
    // the replacement changes the image. Results are not checked, because some of these bytes do
    // not matter to the resources.
    for (size_t at = 0; at < 0x400; ++at) {
        for (uint8_t value : {0x00, 0xFF}) {
            std::vector<uint8_t> image = stub;
            image[at] = value;
            kb::ReadImageResources(image);
            kb::ReplaceImageResources(image, tree);
        }
    }
    // the end of the relocations, the image's last section, missing (at any size of the image)
    std::vector<uint8_t> cut(stub.begin(), stub.end() - 0x800);
    EXPECT_NE(kb::ReadImageResources(cut).problem, "");
    EXPECT_NE(kb::ReplaceImageResources(cut, tree), "");
}

// Without a description of its own the setup file names the package and
// keeps the program's icon.
TEST(Identity, TheDefaultNamesThePackageAndKeepsKestrasIcon) {
    std::vector<fs::path> stubs = BuiltStubs();
    if (stubs.empty()) GTEST_SKIP() << "no setup program in " << KESTRA_DIST;
    TempDir dir;
    dir.Write("a.txt", "alpha");
    fs::path setup = Build(dir, "[package]\nname = \"Plain\"\n[[file]]\nsource = \"a.txt\"\n", stubs[0]);
    kb::ImageResources old = kb::ReadImageResources(ReadFile(stubs[0]));
    kb::ImageResources now = kb::ReadImageResources(ReadFile(setup));
    ASSERT_EQ(now.problem, "");
    // The pointer from Find is used unchecked here and below, so a missing resource would crash
    // the test rather than fail it.
    VersionView v = ReadVersion(Find(now.tree, 16, 1)->data);
    EXPECT_EQ(v.texts["ProductName"], "Plain");
    EXPECT_EQ(v.texts["FileDescription"], "Plain Setup");
    // The description gives no version, so the text is left out altogether instead of being stored
    // empty, and the numbers are zero.
    EXPECT_EQ(v.texts.count("ProductVersion"), 0u);
    EXPECT_EQ(v.fileMS, 0u);
    // Both the group and its first image are compared, because the group's numbers are of use only
    // while the images they name are still there.
    EXPECT_EQ(Find(now.tree, 14, 800)->data, Find(old.tree, 14, 800)->data);
    EXPECT_EQ(Find(now.tree, 3, 1)->data, Find(old.tree, 3, 1)->data);
}

// An icon that would push the start marker out of its window, or that holds
// the marker's bytes, is refused with the icon's name.
TEST(Identity, AnIconTheSetupFileCannotCarryIsRefused) {
    std::vector<fs::path> stubs = BuiltStubs();
    if (stubs.empty()) GTEST_SKIP() << "no setup program in " << KESTRA_DIST;
    std::vector<uint8_t> marked = BitmapImage(16, 0);
    // Offset 100 lies among the pixels, which run from 40 to 1063, so the icon stays well formed
    // and the marker is the only reason to refuse it.
    std::copy(std::begin(kb::MARKER_BYTES), std::end(kb::MARKER_BYTES), marked.begin() + 100);
    // The large image takes 40 + 262144 + 8192 = 270376 bytes, well over the stated limit.
    struct Case {
        const char* title;
        std::vector<uint8_t> icon;
        const char* reason;
    } cases[] = {
        {"too large", IconFile({BitmapImage(256, 0)}), "an image takes at most 199994"},
        {"the marker inside", IconFile({marked}), "holds the start marker bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        TempDir dir;
        dir.Write("a.txt", "alpha");
        dir.WriteBytes("big.ico", c.icon);
        try {
            Build(dir, "[package]\nsetup_icon = \"big.ico\"\n[[file]]\nsource = \"a.txt\"\n", stubs[0]);
            ADD_FAILURE() << "built";
        } catch (const kb::BuildError& e) {
            EXPECT_EQ(e.line(), 2);
            EXPECT_NE(e.reason().find("big.ico"), std::string::npos) << e.what();
            EXPECT_NE(e.reason().find(c.reason), std::string::npos) << e.what();
        }
        // A refused build must not leave an output behind, not even a partial one.
        EXPECT_FALSE(fs::exists(dir.Path() / "setup.exe"));
    }
}

// Two builds in different folders from copies with different file times
// give the same bytes under one SOURCE_DATE_EPOCH, which also stamps the
// image and caps the times taken from sources.
TEST(Reproducible, SourceDateEpochDecidesEveryTimeStamp) {
    std::vector<fs::path> stubs = BuiltStubs();
    TempDir stubDir;
    // With no built program a plain image is used instead, so the comparison of the bytes still
    // runs. Its folder is declared outside the loop and lives as long as the path is needed.
    if (stubs.empty()) stubs.push_back(stubDir.WriteBytes("stub.exe", StubImage(4000)));
    const std::string toml =
        "[package]\nname = \"Same\"\nversion = \"1.0\"\n[[file]]\nsource = \"a.txt\"\ntime = \"source\"\n"
        "[[file]]\nsource = \"b.txt\"\ntime = \"source\"\n";
    const uint32_t epoch = 1700000000;  // 2023-11-14
    // Must be the same number as epoch above, which the expected times are computed from.
    ScopedEnv env("SOURCE_DATE_EPOCH", "1700000000");
    for (const fs::path& stub : stubs) {
        SCOPED_TRACE(stub.string());
        std::vector<std::vector<uint8_t>> outputs;
        // Both times are later than the epoch, so both are capped to it; uncapped, the two outputs
        // would differ.
        for (time_t newer : {time_t{1800000000}, time_t{1900000000}}) {
            TempDir dir;
            dir.Write("a.txt", "alpha");
            dir.Write("b.txt", "beta");
            struct utimbuf times = {newer, newer};
            // Set after the file is written, because writing it would set the time anew, and
            // before the build reads it.
            utime((dir.Path() / "a.txt").c_str(), &times);
            struct utimbuf old = {1600000000, 1600000000};  // before the epoch: kept
            utime((dir.Path() / "b.txt").c_str(), &old);
            outputs.push_back(ReadFile(Build(dir, toml, stub)));
            // Loads the description that Build has just written, to look at the times the package
            // takes from its sources.
            kb::Package p = kb::LoadPackage(dir.Path() / "package.toml");
            // Converts Unix seconds to Windows file time, which counts 100-nanosecond steps from
            // 1601, 11644473600 seconds before 1970. The epoch 1700000000 becomes
            // 133444736000000000.
            auto ticks = [](int64_t s) { return static_cast<uint64_t>((s + 11644473600) * 10000000); };
            EXPECT_EQ(p.languages[0].items[0].times[0], ticks(epoch));
            EXPECT_EQ(p.languages[0].items[1].times[0], ticks(1600000000));
        }
        EXPECT_EQ(outputs[0], outputs[1]);
        // The stamps in the headers are checked for the first program only, and not at all for an
        // image without sections.
        if (stubs[0] != stub || ReadPe(outputs[0]).sections.empty()) continue;
        PeView pe = ReadPe(outputs[0]);
        EXPECT_EQ(pe.timeStamp, epoch);
        EXPECT_EQ(kb::ReadImageResources(outputs[0]).tree.timeStamp, epoch);
    }
}

// Without SOURCE_DATE_EPOCH the builder invents no time: the image keeps
// the program's own stamp, and builds are still the same bytes.
TEST(Reproducible, WithoutSourceDateEpochTheProgramsStampStays) {
    std::vector<fs::path> stubs = BuiltStubs();
    if (stubs.empty()) GTEST_SKIP() << "no setup program in " << KESTRA_DIST;
    // Removes a variable the surrounding shell or build may have set, which would otherwise
    // replace the stamp.
    ScopedEnv env("SOURCE_DATE_EPOCH", nullptr);
    std::vector<std::vector<uint8_t>> outputs;
    for (int i = 0; i < 2; ++i) {
        TempDir dir;
        dir.Write("a.txt", "alpha");
        outputs.push_back(ReadFile(Build(dir, "[[file]]\nsource = \"a.txt\"\n", stubs[0])));
    }
    EXPECT_EQ(outputs[0], outputs[1]);
    // Compared with the program itself, since two equal outputs could still both carry a wrong
    // stamp.
    EXPECT_EQ(ReadPe(outputs[0]).timeStamp, ReadPe(ReadFile(stubs[0])).timeStamp);
}

// A word, a negative number, a fraction, and 2^32, which is one more than the 32-bit stamp in the
// image can hold. None may be ignored or cut down to something usable.
TEST(Reproducible, AMalformedSourceDateEpochIsAnError) {
    for (const char* value : {"yesterday", "-1", "1.5", "4294967296"}) {
        SCOPED_TRACE(value);
        // Made anew for each value and undone at the end of the pass, so the values do not build
        // on each other.
        ScopedEnv env("SOURCE_DATE_EPOCH", value);
        TempDir dir;
        dir.Write("a.txt", "alpha");
        try {
            BuildPackage(dir, "[[file]]\nsource = \"a.txt\"\n");
            ADD_FAILURE() << "built";
        } catch (const kb::BuildError& e) {
            // The error names the variable in the place of a file, since no line of the
            // description is to blame.
            EXPECT_EQ(e.file(), "SOURCE_DATE_EPOCH");
            EXPECT_NE(e.reason().find(value), std::string::npos) << e.what();
        }
        EXPECT_FALSE(fs::exists(dir.Path() / "setup.exe"));
    }
}

}  // namespace
}  // namespace kbt
