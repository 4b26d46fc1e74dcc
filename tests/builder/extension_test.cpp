// The package's extension library: the builder takes only a Windows DLL
// the setup program can load, stores it behind the guard word the loader
// checks, and says when the library answers none of the entry points.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/error.h"
#include "fixture.h"
#include "package/package.h"

namespace kbt {
namespace {

constexpr uint16_t I386 = 0x014C, AMD64 = 0x8664;

// A minimal DLL image: headers, one section holding an export directory
// whose address table has an entry per ordinal from base on (0 = a gap).
struct DllShape {
    uint16_t machine = I386;
    bool dll = true;
    uint32_t base = 1;
    // Entry i gets ordinal base + i, so the defaults export ordinals 1, 2 and 3. The values lie
    // beyond the export directory at 0x1000 and its table: an address inside that range would mean
    // a forwarder string, not a function.
    std::vector<uint32_t> functions = {0x1100, 0x1104, 0x1108};
    bool cutExports = false;  // the address table runs past the file
};

// Lays the image out in file order: DOS header, PE signature at 0x40, COFF header at 0x44,
// optional header at 0x58, section table, then the one section at 0x200. Fields not set here stay
// zero, alignments and entry point included, so the result is fit for parsing but not for running.
std::vector<uint8_t> MakeDll(const DllShape& s) {
    const bool plus = s.machine == AMD64;
    const uint32_t optionalSize = plus ? 240 : 224;
    // The signature and COFF header take 24 bytes. The table starts at 0x138 for PE32 and 0x148
    // for PE32+, and its single 40-byte entry ends before the section data at 0x200 in both cases.
    const uint32_t sectionTable = 0x40 + 24 + optionalSize;
    const uint32_t raw = 0x200, rva = 0x1000;
    // The section is the 40-byte export directory followed by four bytes per function. An empty
    // list leaves just the directory.
    std::vector<uint8_t> out(raw + 40 + 4 * s.functions.size(), 0);
    out[0] = 'M';
    out[1] = 'Z';
    kf::StoreU32(&out[0x3C], 0x40);
    std::copy_n("PE\0\0", 4, out.begin() + 0x40);
    kf::StoreU16(&out[0x44], s.machine);
    kf::StoreU16(&out[0x46], 1);  // sections
    kf::StoreU16(&out[0x54], static_cast<uint16_t>(optionalSize));
    // The two values differ only in 0x2000, the flag that marks a DLL.
    kf::StoreU16(&out[0x56], s.dll ? 0x2102 : 0x0102);
    const uint32_t optional = 0x58;
    kf::StoreU16(&out[optional], plus ? 0x20B : 0x10B);
    // PE32+ has wider fields ahead of the data directories, so they start 16 bytes later. The
    // count of directories sits in the four bytes before them, and the export directory is the
    // first entry.
    const uint32_t directories = optional + (plus ? 112 : 96);
    kf::StoreU32(&out[directories - 4], 16);
    kf::StoreU32(&out[directories], rva);
    kf::StoreU32(&out[directories + 4], 40 + 4 * static_cast<uint32_t>(s.functions.size()));
    // Taken before the cut below, so the headers go on claiming the full size.
    const uint32_t sectionSize = static_cast<uint32_t>(out.size()) - raw;
    kf::StoreU32(&out[sectionTable + 8], sectionSize);
    kf::StoreU32(&out[sectionTable + 12], rva);
    kf::StoreU32(&out[sectionTable + 16], sectionSize);
    kf::StoreU32(&out[sectionTable + 20], raw);
    // The export directory keeps the ordinal base at offset 16, the number of functions at 20 and
    // the address of their table at 28. The name count stays zero, so the exports have ordinals
    // only.
    kf::StoreU32(&out[raw + 16], s.base);
    kf::StoreU32(&out[raw + 20], static_cast<uint32_t>(s.functions.size()));
    kf::StoreU32(&out[raw + 28], rva + 40);
    for (size_t i = 0; i < s.functions.size(); ++i) kf::StoreU32(&out[raw + 40 + 4 * i], s.functions[i]);
    // Two bytes are enough: with three functions the file shrinks from 564 to 562 bytes and the
    // last entry, at 560, is half missing.
    if (s.cutExports) out.resize(out.size() - 2);
    return out;
}

// A setup program image of the given processor.
std::vector<uint8_t> Stub(uint16_t machine) {
    std::vector<uint8_t> image = StubImage(4000);
    // The machine field follows the four-byte PE signature, so this relies on StubImage putting
    // that signature at 0x80. Nothing else in the stub changes with the processor.
    kf::StoreU16(&image[0x84], machine);
    return image;
}

struct Built {
    kb::Package package;
    fs::path setup;
};

// The library and the description must be on disk before LoadPackage runs. A BuildError from
// loading or from building passes through to the caller.
Built Build(const TempDir& dir, const std::vector<uint8_t>& library, uint16_t stubMachine = I386,
            const std::string& more = "") {
    dir.WriteBytes("library.dll", library);
    fs::path description = dir.Write("package.toml", "[package]\nname = \"Ext\"\nextension = \"library.dll\"\n" + more);
    Built b{kb::LoadPackage(description), dir.Path() / "setup.exe"};
    kb::BuildOptions options;
    options.output = b.setup;
    options.image = dir.WriteBytes("stub.exe", Stub(stubMachine));
    options.quiet = true;
    kb::BuildSetup(b.package, options);
    return b;
}

// Gives the first chunk of that kind, or null. The pointer goes into setup.chunks, so it is good
// only while setup lives.
const Chunk* Find(const ParsedSetup& setup, uint16_t kind) {
    auto it = std::find_if(setup.chunks.begin(), setup.chunks.end(), [&](const Chunk& c) { return c.kind == kind; });
    return it == setup.chunks.end() ? nullptr : &*it;
}

TEST(Extension, LibraryBehindTheGuardWordAndItsData) {
    for (uint16_t machine : {I386, AMD64}) {
        SCOPED_TRACE(machine);
        TempDir dir;
        // The explicit length keeps the zero byte and what follows it; without it the string would
        // end after six characters.
        dir.Write("data.bin", std::string("opaque\0bytes", 12));
        DllShape shape;
        shape.machine = machine;
        std::vector<uint8_t> library = MakeDll(shape);
        Built b = Build(dir, library, machine, "extension_data = \"data.bin\"\n");
        EXPECT_TRUE(b.package.warnings.empty());
        ParsedSetup setup = ReadSetup(b.setup);
        const Chunk* stored = Find(setup, kf::CHUNK_EXTENSION_LIBRARY);
        ASSERT_NE(stored, nullptr);
        ASSERT_EQ(stored->record.size(), library.size() + 4);
        EXPECT_EQ(kf::LoadU32(stored->record.data()), kf::GuardWord(setup.settings.raw + kf::SET_GUARD_SOURCE));
        EXPECT_TRUE(std::equal(library.begin(), library.end(), stored->record.begin() + 4));
        // the loader takes the settings' guard source before the library
        EXPECT_LT(Find(setup, kf::CHUNK_SETTINGS), stored);
        const Chunk* data = Find(setup, kf::CHUNK_EXTENSION_DATA);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(std::string(data->record.begin(), data->record.end()), std::string("opaque\0bytes", 12));
    }
}

TEST(Extension, WithoutTheKeysNothingIsStored) {
    TempDir dir;
    ParsedSetup setup = ReadSetup(BuildPackage(dir, "[package]\nname = \"Plain\"\n"));
    EXPECT_EQ(Find(setup, kf::CHUNK_EXTENSION_LIBRARY), nullptr);
    EXPECT_EQ(Find(setup, kf::CHUNK_EXTENSION_DATA), nullptr);
}

TEST(Extension, WarnsWhenNoEntryPointIsExported) {
    struct Case {
        const char* title;
        uint32_t base;
        // The first address belongs to ordinal base. With base 1, eight gaps put the function at
        // ordinal 9, the last one that counts, while nine gaps put it at 10 and bring the warning.
        std::vector<uint32_t> functions;
        bool warned;
    } cases[] = {
        {"ordinals 10 and 11", 10, {0x1100, 0x1104}, true},
        {"ordinals 1 to 8 left empty", 1, {0, 0, 0, 0, 0, 0, 0, 0, 0x1100}, false},  // 9 is there
        {"only gaps in 1 to 9", 1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x1100}, true},
        {"no exports at all", 1, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        TempDir dir;
        DllShape shape;
        shape.base = c.base;
        shape.functions = c.functions;
        Built b = Build(dir, MakeDll(shape));
        // Must be an ASSERT, since warnings[0] is read next.
        ASSERT_EQ(b.package.warnings.size(), c.warned ? 1u : 0u);
        if (c.warned) {
            EXPECT_NE(b.package.warnings[0].reason.find("library.dll exports none of the ordinals 1 to 9"),
                      std::string::npos);
            EXPECT_EQ(b.package.warnings[0].where.field, "package.extension");
        }
        EXPECT_NE(Find(ReadSetup(b.setup), kf::CHUNK_EXTENSION_LIBRARY), nullptr);  // stored all the same
    }
}

TEST(Extension, RefusesWhatTheSetupProgramCannotLoad) {
    DllShape program;
    program.dll = false;
    DllShape cut;
    cut.cutExports = true;
    DllShape wide;
    wide.machine = AMD64;
    DllShape arm;
    // MakeDll gives any machine but AMD64 the PE32 layout, so this image matches the 32-bit stub
    // in format and differs only in processor.
    arm.machine = 0xAA64;
    std::vector<uint8_t> text = {'h', 'e', 'l', 'l', 'o'};
    std::vector<uint8_t> noPe = MakeDll(DllShape{});
    // Spoils the first letter of the PE signature and leaves the MZ header whole, so the check
    // gets past the first test and stops at the second.
    noPe[0x40] = 'X';
    struct Case {
        const char* title;
        std::vector<uint8_t> library;
        uint16_t stub;
        const char* reason;
    } cases[] = {
        {"a text file", text, I386, "library.dll is not a Windows DLL (PE32): no MZ header"},
        {"no PE header", noPe, I386, "library.dll is not a Windows DLL (PE32): no PE header"},
        {"a program", MakeDll(program), I386, "library.dll is not a Windows DLL (PE32): a program, not a library"},
        {"a cut export table", MakeDll(cut), I386, "export table is damaged"},
        {"another processor", MakeDll(arm), I386, "library.dll is a DLL for machine 0xAA64"},
        {"64-bit for the PE32 program", MakeDll(wide), I386,
         "library.dll is a 64-bit x86_64 (PE32+) DLL; the setup program stub.exe is 32-bit (PE32)"},
        {"32-bit for the twin", MakeDll(DllShape{}), AMD64, "library.dll is a 32-bit (PE32) DLL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        TempDir dir;
        try {
            Build(dir, c.library, c.stub);
            // Reached only if the build throws nothing.
            ADD_FAILURE() << "built";
        } catch (const kb::BuildError& e) {
            EXPECT_EQ(e.field(), "package.extension");
            EXPECT_EQ(e.line(), 3);
            EXPECT_NE(e.reason().find(c.reason), std::string::npos) << e.reason();
        }
        // A refused build must not leave an output file behind.
        EXPECT_FALSE(fs::exists(dir.Path() / "setup.exe"));
    }
}

}  // namespace
}  // namespace kbt
