// Writes the seed corpus of the fuzz target into a folder: small setup
// files (without the program image and marker, which the target adds) that
// reach every chunk handler, both compression methods, the preview and
// continuation paths and the incomplete-data message.
//   fuzz_seeds tests/fuzz/corpus
#include <stdio.h>

#include <string>

#include "fixture_writer.h"

namespace {

using fx::Bytes;

// Byte 0 of every seed: the run options of setup_fuzzer.cpp.
enum { OPT_CONTINUATION = 1, OPT_VISIBLE = 2, OPT_SMALL_SCREEN = 4 };

// A language record with a handful of numbered messages, some with %s or %d places to fill, and
// nine texts for section 3, several of them empty.
fx::Language Lang(const std::string& name) {
    fx::Language l;
    l.name = name;
    l.Message(4, "Checking").Message(6, "Create %s?").Message(16, "Cannot open %s").Message(28, "Disk %d");
    l.Message(31, "Damaged");
    l.sections[3] = {"Destination", "", "%s", "", "", "", "Needed", "Free", "%d MB"};
    return l;
}

// Extends the plain settings record with one page layout and one bar control. Both are appended
// behind the fixed part, and the value Append returns is stored in the field that refers to them.
Bytes Settings(uint32_t flags) {
    Bytes s = fx::Settings(flags, "Software\\Demo");
    Bytes layout(kf::LAYOUT_FIXED_SIZE + kf::CONTROL_TEMPLATE_SIZE, 0);
    fx::Set16(layout, kf::LAYOUT_PAGE_COUNT, 1);
    // The controls are found by an offset from the start of the layout, not of the settings
    // record; here they follow the fixed part directly.
    fx::Set32(layout, kf::LAYOUT_PAGE_CONTROLS, kf::LAYOUT_FIXED_SIZE);
    // Slot 3 of a table of 32-bit entries, so 12 bytes into it.
    fx::Set32(s, kf::SET_PAGE_LAYOUTS + 4 * 3, fx::Append(s, layout));
    fx::Set32(s, kf::SET_BAR_COUNT, 1);
    fx::Set32(s, kf::SET_BAR_CONTROLS, fx::Append(s, Bytes(kf::CONTROL_TEMPLATE_SIZE, 1)));
    return s;
}

// The smallest set of chunks the seeds build on: settings, one language, one item list. It is
// returned without its end, so a caller can add chunks first and must call End itself.
fx::SetupFile Minimal(uint32_t flags = 0) {
    fx::SetupFile f;
    f.Chunk(kf::CHUNK_SETTINGS, fx::Settings(flags))
        .Chunk(kf::CHUNK_LANGUAGE, Lang("English").Build())
        .Chunk(kf::CHUNK_ITEM_LIST, fx::ItemList({fx::Item().Build()}));
    return f;
}

Bytes Seed(uint8_t options, const Bytes& body) {
    Bytes b{options};
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// fclose stands first in the result so that the file is closed even after a short write, and so
// that an error in flushing the buffer counts as a failure too.
bool Write(const std::string& dir, const char* name, const Bytes& bytes) {
    std::string path = dir + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: fuzz_seeds DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    // Gathered with &=, which does not short-circuit: after a failed seed the others are still
    // written, and the exit code tells at the end.
    bool ok = true;

    ok &= Write(dir, "minimal", Seed(0, Minimal().End(Bytes(4, 7)).Body()));

    fx::Item versioned, custom, shared;
    versioned.flags = kf::ITEM_OS_MASK | kf::ITEM_CHECK_VERSION | kf::ITEM_HAS_TIMES | (1u << kf::ITEM_RUN_KIND_SHIFT);
    versioned.Texts({"bin\\app.exe", "Demo", "App.lnk", "", "", "App.lnk", "", "", "-r"});
    custom.targetKind = kf::TARGET_CUSTOM;
    // The tenth text, behind eight empty ones, goes with the custom target kind set above.
    custom.Texts({"c.txt", "", "", "", "", "", "", "", "", "#temp#"}).Owner(0, 1);
    shared.Owner(0, 1);
    Bytes pictures;
    // Two 32-bit values, then zeros up to 48 bytes.
    fx::Add32(pictures, 1);
    fx::Add32(pictures, 8);
    pictures.resize(48, 0);
    Bytes library;
    fx::Add32(library, fx::Guard());
    library.push_back('L');
    // Two screen sizes come with two backdrop images, and the two languages each have an item list
    // behind them. Packed and unpacked chunks are mixed so that one seed passes through several
    // ways of reading.
    fx::SetupFile full;
    full.Chunk(kf::CHUNK_SETTINGS, Settings(kf::SETTINGS_BACKDROP), fx::ZLIB)
        .Chunk(kf::CHUNK_PICTURE_TABLE, pictures)
        .Chunk(kf::CHUNK_TITLE_TEXT, fx::Str(std::string("Demo") + '\0'))
        .Chunk(kf::CHUNK_TITLE_FONT, Bytes(kf::TITLE_FONT_SIZE, 0))
        .Chunk(kf::CHUNK_SCREEN_SIZES, fx::ScreenSizes({{800, 600}, {1024, 768}}))
        .Chunk(kf::CHUNK_BACKDROP_IMAGE, fx::Str("BM0"))
        .Chunk(kf::CHUNK_BACKDROP_IMAGE, fx::Str("BM1"))
        .Chunk(kf::CHUNK_EXTENSION_LIBRARY, library)
        .Chunk(kf::CHUNK_EXTENSION_DATA, fx::Str("x"))
        .Chunk(kf::CHUNK_UNINSTALLER_IMAGE, fx::Str("MZ"))
        .Chunk(kf::CHUNK_LANGUAGE, Lang("English").Build(), fx::ZLIB)
        .Chunk(kf::CHUNK_UNINSTALL_DATA, fx::Str("u"))
        .Chunk(kf::CHUNK_INI_ENTRIES, fx::Str("i"))
        .Chunk(kf::CHUNK_ITEM_LIST, fx::ItemList({versioned.Build(), fx::Item().Build(), custom.Build()}))
        .Chunk(kf::CHUNK_LANGUAGE, Lang("Deutsch").Build(), fx::BZIP2)
        .Chunk(kf::CHUNK_REGISTRY_ENTRIES, fx::Str("r"))
        .Chunk(kf::CHUNK_TEXT_EDITS, fx::Str("t"))
        .Chunk(kf::CHUNK_ITEM_LIST, fx::ItemList({shared.Build()}), fx::ZLIB)
        .End(Bytes(8, 1));
    ok &= Write(dir, "full", Seed(0, full.Body()));

    // The digests of one data volume and one download volume.
    fx::SetupFile volumes = Minimal();
    // Two little-endian counts, one data volume and one download volume. The resize keeps them and
    // fills the room for two digests with a constant.
    Bytes digests = {1, 0, 0, 0, 1, 0, 0, 0};
    digests.resize(kf::DIGESTS_HEAD + 2 * kf::DIGEST_SIZE, 0xA5);
    volumes.RawChunk(kf::CHUNK_VOLUME_DIGESTS, 0, digests).End(Bytes(4, 1));
    ok &= Write(dir, "volumes", Seed(0, volumes.Body()));

    // Scrambled lists of every kind; the last text edit's pattern runs past its list.
    Bytes ini = {2, 0, kf::INI_ONLY_IF_ABSENT};
    // Behind the 16-bit count of 2, each entry is a flag byte and four texts. The byte pushed
    // between the loops is the second entry's flags.
    for (const char* t : {"app.ini", "Paths", "Home", "#InstallDir#"}) fx::AppendText(ini, t);
    ini.push_back(0);
    for (const char* t : {"#Windows#\\w.ini", "S", "K", ""}) fx::AppendText(ini, t);
    Bytes registry = {2, 0};
    // Each registry entry is a 32-bit number, a flag byte and three texts. The first is marked as
    // a number although letters follow its digits; the second deletes and leaves its last two
    // texts empty.
    fx::Add32(registry, 2);
    registry.push_back(kf::REGISTRY_NUMBER | kf::REGISTRY_ONLY_IF_ABSENT);
    for (const char* t : {"Software\\Demo", "Count", "-12abc"}) fx::AppendText(registry, t);
    fx::Add32(registry, 7);
    registry.push_back(kf::REGISTRY_DELETE);
    for (const char* t : {"Software\\Old", "", ""}) fx::AppendText(registry, t);
    Bytes edits = {2, 0};
    fx::Add32(edits, 0xFFFFFFFF);
    // The pattern's length, 3 for "[P]". It is what delimits the pattern once the terminator is
    // dropped below.
    fx::Add32(edits, 3);
    fx::Add32(edits, 0);
    edits.push_back(0);
    for (const char* t : {"readme.txt", "#Date#", "[P]"}) fx::AppendText(edits, t);
    edits.pop_back();  // the pattern has no terminator
    fx::Add32(edits, 4);
    // Claims 50 bytes for a pattern whose text, "short", has five, so the length points past the
    // end of the list.
    fx::Add32(edits, 50);
    fx::Add32(edits, 0);
    edits.push_back(kf::EDIT_APPEND | kf::EDIT_LINE_BREAK);
    for (const char* t : {"log.txt", "x", "short"}) fx::AppendText(edits, t);
    // Scrambled in place once the lists are complete and before they are packed into chunks; each
    // kind has its own constant, so the three calls are not interchangeable.
    kf::Scramble(ini.data(), ini.size(), kf::SCRAMBLE_INI);
    kf::Scramble(registry.data(), registry.size(), kf::SCRAMBLE_REGISTRY);
    kf::Scramble(edits.data(), edits.size(), kf::SCRAMBLE_TEXT_EDIT);
    fx::SetupFile entries = Minimal();
    entries.Chunk(kf::CHUNK_INI_ENTRIES, ini, fx::ZLIB)
        .Chunk(kf::CHUNK_REGISTRY_ENTRIES, registry)
        .Chunk(kf::CHUNK_TEXT_EDITS, edits, fx::BZIP2)
        .End(Bytes(4, 7));
    ok &= Write(dir, "entries", Seed(0, entries.Body()));

    fx::SetupFile preview = Minimal();
    preview.Chunk(kf::CHUNK_LANGUAGE, Lang("Deutsch").Build()).RawChunk(kf::CHUNK_PREVIEW_REQUEST, 0, {3, 0, 1, 0});
    // The end announces 16 bytes of file data, which the cut below then takes away.
    preview.End(Bytes(16, 0));
    Bytes previewBody = preview.Body();
    previewBody.resize(preview.EndAt() + 12);  // the file data is missing: the preview needs none
    ok &= Write(dir, "preview", Seed(OPT_SMALL_SCREEN, previewBody));

    fx::SetupFile copy = Minimal();
    copy.End(Bytes(32, 0));
    Bytes copyBody = copy.Body();
    copyBody.resize(copy.EndAt() + 12);  // the copy made before a restart
    ok &= Write(dir, "continuation", Seed(OPT_CONTINUATION, copyBody));

    // Records packed with LZMA, plain and through the x86 converter.
    fx::SetupFile lzma;
    lzma.Chunk(kf::CHUNK_SETTINGS, fx::Settings(0), fx::LZMA)
        .Chunk(kf::CHUNK_LANGUAGE, Lang("English").Build(), fx::LZMA_X86)
        .Chunk(kf::CHUNK_ITEM_LIST, fx::ItemList({fx::Item().Build()}), fx::LZMA);
    ok &= Write(dir, "lzma", Seed(0, lzma.End(Bytes(4, 7)).Body()));

    // A setup that asks for silence, run with the visible option, and with no file data at all.
    ok &= Write(dir, "silent-visible", Seed(OPT_VISIBLE, Minimal(kf::SETTINGS_SILENT).End().Body()));

    fx::SetupFile cut = Minimal();
    cut.End(Bytes(32, 0));
    Bytes cutBody = cut.Body();
    // Cutting 12 bytes past EndAt leaves no file data, as in the seeds above; 20 leaves eight of
    // the 32 announced bytes.
    cutBody.resize(cut.EndAt() + 20);  // incomplete: the message path
    ok &= Write(dir, "incomplete", Seed(0, cutBody));

    if (!ok) fprintf(stderr, "fuzz_seeds: cannot write into %s\n", dir.c_str());
    return ok ? 0 : 1;
}
