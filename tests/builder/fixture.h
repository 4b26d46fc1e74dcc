// Helpers shared by the builder's tests: temporary package folders, builds,
// and an independent reader that takes a setup file apart with zlib, bzip2
// and the setup program's own record parsers.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "setupdata/records.h"
#include "write/setup_writer.h"

namespace kbt {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& Path() const { return path_; }
    fs::path Write(const std::string& relative, const std::string& content) const;
    fs::path WriteBytes(const std::string& relative, const std::vector<uint8_t>& content) const;
    // Names of everything in the folder, sorted (subfolders as "dir/").
    std::vector<std::string> List() const;

private:
    fs::path path_;
};

// Bytes that look like a program image and never hold the start marker.
std::vector<uint8_t> StubImage(size_t size);
// The same as the 64-bit twin (PE32+, machine x86-64).
std::vector<uint8_t> TwinStubImage(size_t size);
// Pseudo-random bytes from a fixed seed: content no compressor shrinks.
std::vector<uint8_t> NoiseBytes(size_t size, uint32_t seed);
std::vector<uint8_t> ReadFile(const fs::path& path);

// Writes package.toml and a stub into dir and builds setup.exe there.
fs::path BuildPackage(const TempDir& dir, const std::string& toml, unsigned jobs = 0);

struct Chunk {
    uint16_t kind;
    uint16_t flags;
    std::vector<uint8_t> record;  // unpacked
    uint8_t method;               // of a packed chunk, else 0
};

// A setup file read back. Records stay at stable addresses (deque) because
// the parsed views point into them.
struct ParsedSetup {
    uint64_t marker = 0;
    std::vector<Chunk> chunks;
    std::deque<std::vector<uint8_t>> raw;
    SetupSettings settings{};
    std::vector<LanguageRecord> languages;
    std::vector<ItemList> items;
    std::vector<uint8_t> uninstallerImage;
    std::vector<uint8_t> pictureTable, screenSizes, titleText, titleFont, previewRequest;
    std::vector<std::vector<uint8_t>> backdropImages;
    std::vector<std::vector<uint8_t>> uninstallData;  // per language, empty when absent
    // per language: the INI entries, registry entries and text edits as stored (scrambled)
    std::vector<std::array<std::optional<std::vector<uint8_t>>, 3>> entries;
    uint32_t firstDataSize = 0;         // T of the setup file
    std::vector<uint8_t> data;          // the file data over all volumes
    std::vector<uint32_t> volumeSizes;  // Tv of each volume
};

// Fails the current test (and returns what it got) when the file does not
// read as a setup file.
ParsedSetup ReadSetup(const fs::path& setup);

// The content an item stores, unpacked with zlib or bzip2 by its method byte.
std::vector<uint8_t> ItemContent(const ParsedSetup& setup, const uint8_t* item);
uint8_t* ItemAt(const ParsedSetup& setup, int language, int index);

// Writes the setup file again with every chunk stored, after edit changed
// the chunks' records (s.chunks): how a setup file of another tool, or a
// hostile one, is made from a sound one. The volumes stay as they are.
void RewriteSetup(const fs::path& setup, ParsedSetup& s, const std::function<void(ParsedSetup&)>& edit);
std::string Text(const std::vector<uint8_t>& bytes);

}  // namespace kbt
