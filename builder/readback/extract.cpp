/*
 * Reads a setup file whole into memory and turns the items of one language back into files. Run
 * finds the start marker, ReadChunks collects settings, languages, item lists and digests up to
 * the EndMarker, and after that the data volumes are joined on and the language is chosen. Each
 * item then goes through TargetOf for a checked path, and stored files through ReadItemContent and
 * CreateBeneath. Parsed records and the data reader point into buffers the Extractor holds, so
 * those must stay unchanged until Run ends. Unusable input throws; damage to single parts is
 * gathered as problems.
 */
#include "readback/extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>

#include "base/error.h"
#include "base/names.h"
#include "base/setup_file.h"
#include "pack/codec.h"
#include "package/codepage.h"
#include "readback/file_data.h"
#include "readback/language_codepage.h"
#include "setupdata/records.h"

namespace kb {

namespace {

namespace fs = std::filesystem;

// FILETIME ticks (100 ns since 1601) at the Unix epoch.
constexpr uint64_t FILETIME_UNIX_EPOCH = 116444736000000000ull;

// An empty file gives an empty vector; nullopt is kept for a file that cannot be opened or fails
// while being read.
std::optional<std::vector<uint8_t>> ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

std::string SystemReason(int error) { return std::strerror(error); }

bool IsDeviceName(std::string_view component) {
    // Windows looks at the part before the first dot and ignores blanks at its end, so
    // "nul.tar.gz" becomes "NUL" and "con .txt" becomes "CON" before the comparison.
    std::string stem(component.substr(0, component.find('.')));
    for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    static constexpr std::string_view DEVICES[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (std::string_view d : DEVICES)
        if (stem == d) return true;
    // Exactly four characters: COM0 to COM9 and LPT0 to LPT9 match, while "COM10" is an ordinary
    // name.
    return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '0' && stem[3] <= '9';
}

// A file name of its own under the folder: the item's name and the
// folder its target stands for.
struct Target {
    std::string path;  // empty when refused
    std::string why;
};

// "#Common Files#" as a folder name: "{commonfiles}".
std::string VariableFolder(std::string_view component) {
    // The caller has checked that the component is at least two characters long with a '#' at both
    // ends; those two are cut off, so "##" gives "{}".
    std::string out = "{";
    for (char c : component.substr(1, component.size() - 2))
        if (c != ' ') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out + "}";
}

// The custom folder as relative folders: variables named, a drive "C:" as "C".
std::string CustomFolder(std::string_view folder) {
    // "C:\Tools\#Common Files#" becomes "C/Tools/{commonfiles}/". Empty components are dropped, so
    // leading or doubled separators vanish, and the result is either empty or ends in "/", ready
    // for the leaf name to be appended. A ".." passes through unchanged here and is refused later
    // by CheckedRelativePath.
    std::string out;
    size_t at = 0;
    while (at <= folder.size()) {
        size_t end = folder.find_first_of("/\\", at);
        if (end == std::string_view::npos) end = folder.size();
        std::string_view c = folder.substr(at, end - at);
        if (c.size() >= 2 && c.front() == '#' && c.back() == '#') out += VariableFolder(c) + "/";
        else if (c.size() == 2 && c[1] == ':' && std::isalpha(static_cast<unsigned char>(c[0])))
            out += std::string(1, c[0]) + "/";
        else if (!c.empty()) out += std::string(c) + "/";
        // After the last component this is one past the end of the folder, which ends the loop; an
        // empty folder takes a single round that adds nothing.
        at = end + 1;
    }
    return out;
}

// A name in UTF-8, as Windows turns it into a file name; the bytes as they
// are when the code page does not define one of them.
std::string FileName(CodePage& codepage, const char* ansi) {
    std::optional<std::string> utf8 = codepage.ToUtf8Exact(ansi);
    return utf8 ? *utf8 : std::string(ansi);
}

// The name is converted before it is split, because in a double-byte code page such as Shift-JIS
// the second byte of a character can be 0x5C, the backslash, which never happens inside a UTF-8
// character. Targets outside the install folder become folders in braces, so "a\b.ttf" for the
// fonts folder ends up as "{fonts}/b.ttf".
Target TargetOf(const uint8_t* item, CodePage& codepage) {
    std::string name = FileName(codepage, ItemText(item, kf::TEXT_NAME));
    // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, so the leaf is the
    // whole name.
    std::string leaf = name.substr(name.find_last_of("/\\") + 1);
    std::string relative;
    switch (ItemTargetKind(item)) {
    case kf::TARGET_INSTALL_DIR: relative = name; break;
    case kf::TARGET_INSTALL_DIR_FLAT: relative = leaf; break;
    case kf::TARGET_WINDOWS: relative = "{win}/" + leaf; break;
    case kf::TARGET_SHARED_SYSTEM: relative = "{sys}/" + leaf; break;
    case kf::TARGET_FONTS: relative = "{fonts}/" + leaf; break;
    case kf::TARGET_DESKTOP: relative = "{desktop}/" + leaf; break;
    case kf::TARGET_COMMON_DESKTOP: relative = "{commondesktop}/" + leaf; break;
    case kf::TARGET_TEMP: relative = "{temp}/" + leaf; break;
    case kf::TARGET_CUSTOM:
        relative = "{custom}/" + CustomFolder(FileName(codepage, ItemText(item, kf::TEXT_CUSTOM_FOLDER))) + leaf;
        break;
    case kf::TARGET_DOCUMENTS: relative = "{documents}/" + name; break;
    case kf::TARGET_APPDATA: relative = "{appdata}/" + name; break;
    default: return {"", "unknown target kind " + std::to_string(ItemTargetKind(item))};
    }
    // a folder item's name ends in a separator; a custom one may name only its folder
    if ((ItemFlags(item) & kf::ITEM_FOLDER) && (relative.ends_with('/') || relative.ends_with('\\')))
        relative.pop_back();
    Target t;
    // The check covers the finished path, so a bad component in the custom folder is refused just
    // like one in the item's name. t.why has to be empty at this call, since CheckedRelativePath
    // takes any text in it as a refusal.
    t.path = CheckedRelativePath(relative, t.why);
    if (t.path.empty()) t.why = "name \"" + name + "\": " + t.why;
    return t;
}

// Creates the folders of path under root and opens the file for writing,
// never following a link; -1 with why set on failure.
int CreateBeneath(int root, const std::string& path, bool folder, std::string& why) {
    // Works on a duplicate, so that each round can close the folder it leaves without closing the
    // caller's root.
    int dir = dup(root);
    size_t at = 0;
    while (dir >= 0) {
        size_t slash = path.find('/', at);
        bool last = slash == std::string::npos;
        std::string part = path.substr(at, last ? std::string::npos : slash - at);
        // For "a/b/c.txt" the folders a and b are made and entered, then c.txt is opened here.
        // With folder set the last component is made like the others and its descriptor is
        // returned; either way the caller closes it.
        if (last && !folder) {
            // O_NOFOLLOW guards just the final component of a path, which is why the path is
            // opened one component at a time. An existing file is emptied.
            int fd = openat(dir, part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (fd < 0) why = SystemReason(errno);
            close(dir);
            return fd;
        }
        // A folder that exists already is fine, as items share folders. If the existing entry is a
        // file or a link, the openat below fails on it.
        if (mkdirat(dir, part.c_str(), 0755) != 0 && errno != EEXIST) {
            why = SystemReason(errno);
            close(dir);
            return -1;
        }
        int next = openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // The reason is taken before close, which may change errno.
        if (next < 0) why = part + ": " + SystemReason(errno);
        close(dir);
        dir = next;
        if (last) return dir;
        at = slash + 1;
    }
    return -1;
}

// Holds everything one extraction needs and serves a single Run, which moves the problems out at
// its end. The options are kept by reference and have to outlive it.
class Extractor {
public:
    explicit Extractor(const ExtractOptions& options) : options_(options), data_(options.setup) {}
    Extraction Run();

private:
    const ExtractOptions& options_;
    // data_ keeps a span into this buffer once the EndMarker is read, so it must not be resized or
    // replaced afterwards.
    std::vector<uint8_t> file_;
    // A deque does not move its elements when it grows at the end, so adding a record leaves
    // pointers into earlier ones valid.
    std::deque<std::vector<uint8_t>> records_;  // the parsed records point into them
    SetupSettings settings_{};
    bool haveSettings_ = false;
    std::vector<LanguageRecord> languages_;
    // languages_, lists_ and listSound_ grow together, one entry for each LanguageRecord, and
    // share the language number as index.
    std::vector<ItemList> lists_;  // count 0 for a damaged list
    // Tells a list that is damaged or absent from a sound one that merely has no items, as both
    // have count 0.
    std::vector<bool> listSound_;
    FileData data_;
    bool haveEnd_ = false;
    std::vector<std::string> problems_;

    void Problem(std::string text) { problems_.push_back(std::move(text)); }
    void ReadChunks(uint64_t pos);
    int Language() const;
};

// Walks the chunks from pos, the first byte after the start marker. A chunk is a header of kind,
// flags and stored size followed by its payload: with an 8-byte header at 0x100 and 20 stored
// bytes, the payload starts at 0x108 and the next chunk at 0x11c. A chunk that runs past the end
// stops the walk, since the place of the next one is then unknown; a damaged record is reported
// and the walk goes on.
void Extractor::ReadChunks(uint64_t pos) {
    const uint64_t size = file_.size();
    while (true) {
        if (pos + kf::CHUNK_HEADER_SIZE > size) {
            Problem("chunk at " + Hex(pos) + ": the header runs past the end of the file (no EndMarker)");
            return;
        }
        uint16_t kind = kf::LoadU16(&file_[pos]);
        uint16_t flags = kf::LoadU16(&file_[pos + 2]);
        uint32_t stored = kf::LoadU32(&file_[pos + 4]);
        uint64_t payload = pos + kf::CHUNK_HEADER_SIZE;
        // The end chunk is handled before the payload check because the file data follows its
        // 4-byte size field directly and may be cut short. Even then the part is registered, so
        // that items lying in the bytes that are present can still be read.
        if (kind == kf::CHUNK_END) {
            if (payload + 4 > size) {
                Problem("EndMarker at " + Hex(pos) + ": its data size field runs past the end of the file");
                return;
            }
            uint64_t start = payload + 4;
            uint32_t declared = kf::LoadU32(&file_[payload]);
            if (size - start < declared)
                Problem("file data: " + std::to_string(declared) + " bytes expected, the file ends after " +
                        std::to_string(size - start));
            data_.SetFirstPart(std::span<const uint8_t>(file_).subspan(start), declared);
            haveEnd_ = true;
            return;
        }
        // payload is 64 bits wide, so adding a 32-bit stored size cannot wrap round and slip past
        // the check.
        if (payload + stored > size) {
            Problem("chunk at " + Hex(pos) + ": its payload runs past the end of the file");
            return;
        }
        std::vector<uint8_t> record(file_.begin() + static_cast<ptrdiff_t>(payload),
                                    file_.begin() + static_cast<ptrdiff_t>(payload + stored));
        // Moves on before the record is looked at, so each continue below goes to the next chunk.
        pos = payload + stored;
        if ((flags & kf::CHUNK_COMPRESSED) && stored) {
            if (stored < kf::PACKED_PAYLOAD_HEAD) {
                Problem("chunk at " + Hex(payload - 8) + ": a compressed payload without its head");
                continue;
            }
            // A compressed payload starts with its unpacked size in 4 bytes and the packing method
            // in the fifth; the packed data follows the head.
            uint32_t unpacked = kf::LoadU32(record.data());
            kb::Unpacked u = Unpack(record[4], std::span(record).subspan(kf::PACKED_PAYLOAD_HEAD), unpacked);
            if (!u.ok || u.data.size() != unpacked) {
                Problem("chunk at " + Hex(payload - 8) + ": " + (u.ok ? "unpacks to the wrong size" : u.error));
                continue;
            }
            record = std::move(u.data);
        }
        std::string where = std::string(NameOf(CHUNK_KIND_NAMES, kind)) + " at " + Hex(payload - 8);
        // The first settings record that parses wins. After a damaged one a later record still
        // gets its chance, and after a sound one further records are passed over.
        if (kind == kf::CHUNK_SETTINGS && !haveSettings_) {
            // The record moves to its lasting place before it is parsed, because the parsed
            // structure points into these bytes.
            std::vector<uint8_t>& r = records_.emplace_back(std::move(record));
            haveSettings_ = ParseSettings(r.data(), static_cast<uint32_t>(r.size()), &settings_);
            if (!haveSettings_) Problem(where + ": the record is damaged");
        } else if (kind == kf::CHUNK_LANGUAGE) {
            std::vector<uint8_t>& r = records_.emplace_back(std::move(record));
            LanguageRecord l{};
            if (!ParseLanguage(r.data(), static_cast<uint32_t>(r.size()), &l))
                Problem(where + ": the record is damaged");
            languages_.push_back(l);  // kept even when damaged: the item lists count languages
            lists_.emplace_back();
            listSound_.push_back(false);
        } else if (kind == kf::CHUNK_ITEM_LIST) {
            // An item list carries no language number here: it belongs to the LanguageRecord read
            // last, so the order of the chunks matters.
            if (languages_.empty()) {
                Problem(where + ": comes before any LanguageRecord");
                continue;
            }
            std::vector<uint8_t>& r = records_.emplace_back(std::move(record));
            ItemList list{};
            if (ParseItemList(r.data(), static_cast<uint32_t>(r.size()), &list)) {
                // A second sound list for the same language replaces the first, while a damaged
                // one leaves an earlier sound list in place.
                lists_.back() = list;
                listSound_.back() = true;
            } else {
                Problem(where + ": the list is damaged");
            }
        } else if (kind == kf::CHUNK_VOLUME_DIGESTS) {
            // The digests are used once ReadVolumes runs, after the walk. Chunks of any other kind
            // are skipped without a problem.
            data_.SetDigests(std::move(record));
        }
    }
}

// Run has made sure there is at least one language, so index 0 is valid for an empty option.
int Extractor::Language() const {
    const std::string& want = options_.language;
    if (want.empty()) return 0;
    // At most five digits, so std::stoi cannot overflow. A number beyond the last language is not
    // an error yet: it falls through and is compared with the names.
    if (std::all_of(want.begin(), want.end(), [](char c) { return c >= '0' && c <= '9'; }) && want.size() < 6) {
        int n = std::stoi(want);
        if (n < static_cast<int>(languages_.size())) return n;
    }
    for (size_t i = 0; i < languages_.size(); ++i) {
        const char* name = languages_[i].languageName;
        std::string from;
        // the name as the Language page shows it, in UTF-8 like the command line
        if (name && strcasecmp(CodePage(LanguageCodePage(languages_[i], from)).ToUtf8(name).c_str(), want.c_str()) == 0)
            return static_cast<int>(i);
    }
    throw BuildError(options_.setup.string(), 0, "",
                     "no language " + want + " (the file has " + std::to_string(languages_.size()) + ")");
}

Extraction Extractor::Run() {
    std::optional<std::vector<uint8_t>> bytes = ReadBytes(options_.setup);
    std::error_code ec;
    // On Linux opening a folder as a stream can succeed, so a folder is ruled out separately.
    if (!bytes || fs::is_directory(options_.setup, ec))
        throw BuildError(options_.setup.string(), 0, "", "cannot read the file: " + SystemReason(errno));
    file_ = std::move(*bytes);
    uint64_t end = std::min<uint64_t>(file_.size(), kf::MARKER_WINDOW_END);
    // A file that ends before the scan start is not searched, as the range would run backwards. A
    // search without a hit returns the end of the window, not of the file, hence the two
    // comparisons below.
    auto found = end < kf::MARKER_SCAN_FROM
                     ? file_.end()
                     : std::search(file_.begin() + kf::MARKER_SCAN_FROM, file_.begin() + static_cast<ptrdiff_t>(end),
                                   std::begin(MARKER_BYTES), std::end(MARKER_BYTES));
    if (found == file_.end() || found == file_.begin() + static_cast<ptrdiff_t>(end))
        throw BuildError(options_.setup.string(), 0, "", "not a setup file (no start marker)");
    ReadChunks(static_cast<uint64_t>(found - file_.begin()) + kf::MARKER_SIZE);
    // Volumes continue the data that begins in the setup file, so they have a known offset only
    // once the EndMarker has given the size of that first part.
    if (haveEnd_) data_.ReadVolumes(problems_);
    if (languages_.empty()) throw BuildError(options_.setup.string(), 0, "", "the file holds no language");
    int language = Language();

    Extraction result;
    result.dir = options_.dir.empty() ? fs::path(options_.setup.stem()) : options_.dir;
    int root = -1;
    // When only listing, root stays -1: contents are still read and checked below, but nothing is
    // created.
    if (!options_.list) {
        if (fs::exists(result.dir, ec) && !fs::is_directory(result.dir, ec))
            throw BuildError(result.dir.string(), 0, "", "is not a folder");
        if (fs::is_directory(result.dir, ec) && !fs::is_empty(result.dir, ec) && !options_.force)
            throw BuildError(result.dir.string(), 0, "", "the folder is not empty (--force writes into it)");
        // The error code is not looked at here, because a folder that could not be made fails to
        // open on the next line.
        fs::create_directories(result.dir, ec);
        root = open(result.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (root < 0) throw BuildError(result.dir.string(), 0, "", "cannot open the folder: " + SystemReason(errno));
    }
    std::string where = "language " + std::to_string(language);
    std::string codepageFrom;
    CodePage codepage(LanguageCodePage(languages_[language], codepageFrom));
    if (!listSound_[language]) {
        Problem(where + ": no sound item list");
    } else {
        const uint8_t* item = lists_[language].first;
        for (uint32_t i = 0; i < lists_[language].count; ++i, item = NextItem(item)) {
            // The entry is added before anything can go wrong, so refused and damaged items are
            // listed too.
            ExtractedItem& e = result.items.emplace_back();
            Target t = TargetOf(item, codepage);
            e.target = t.path.empty() ? FileName(codepage, ItemText(item, kf::TEXT_NAME)) : t.path;
            e.size = ItemField(item, kf::ITEM_FILE_SIZE);
            uint32_t flags = ItemFlags(item);
            std::string label = where + " item " + std::to_string(i) + " (" + e.target + ")";
            // Marks the item and records the problem but does not leave the round; where more
            // steps follow, the caller has to continue.
            auto fail = [&](const std::string& why) {
                e.status = why;
                e.sound = false;
                Problem(label + ": " + why);
            };
            if (t.path.empty()) {
                fail("refused: " + t.why);
                continue;
            }
            // Such an item has no data in the setup file. That is no damage, so it stays sound and
            // adds no problem.
            if (flags & (kf::ITEM_ON_SOURCE | kf::ITEM_FROM_SOURCE)) {
                e.status = "not stored (taken from beside the setup file)";
                continue;
            }
            std::string why;
            if (flags & kf::ITEM_FOLDER) {
                e.size = 0;
                e.status = "folder";
                if (root >= 0) {
                    int fd = CreateBeneath(root, t.path, true, why);
                    if (fd < 0) fail("cannot create the folder: " + why);
                    else close(fd);
                }
                continue;
            }
            // All lists are passed, not just that of the chosen language, because a patch may name
            // a base item in another language.
            ItemContent c = ReadItemContent(data_, lists_, item,
                                            haveSettings_ && settings_.downloadBase ? settings_.downloadBase : "");
            // why is also set when a patch's base is not at hand and just its delta could be
            // checked; such an item counts as failed and is not written.
            if (!c.why.empty()) {
                fail(c.why);
                continue;
            }
            e.status = "ok";
            if (root < 0) continue;
            // The file is created only after its content has passed the checks, so a damaged item
            // neither leaves a file nor empties an existing one.
            int fd = CreateBeneath(root, t.path, false, why);
            if (fd < 0) {
                fail("cannot write: " + why);
                continue;
            }
            bool written = ::write(fd, c.bytes.data(), c.bytes.size()) == static_cast<ssize_t>(c.bytes.size());
            if (written && (flags & kf::ITEM_HAS_TIMES)) {
                // The three 8-byte times follow the fixed part of the item, and also the version
                // block when either check flag is set.
                uint32_t at =
                    kf::ITEM_FIXED_SIZE +
                    (flags & (kf::ITEM_CHECK_VERSION | kf::ITEM_CHECK_LANGUAGE) ? kf::ITEM_VERSION_BLOCK_SIZE : 0);
                timespec times[2];  // access, modification: FILETIMEs 1 and 2 (creation is 0)
                for (int k = 0; k < 2; ++k) {
                    uint64_t ft = ItemField(item, at + 8 * (k + 1)) |
                                  static_cast<uint64_t>(ItemField(item, at + 8 * (k + 1) + 4)) << 32;
                    // A time before 1970 wraps in the unsigned subtraction and turns negative in
                    // the conversion to int64_t.
                    int64_t ticks = static_cast<int64_t>(ft - FILETIME_UNIX_EPOCH);
                    times[k].tv_sec = ticks / 10000000;
                    times[k].tv_nsec = (ticks % 10000000) * 100;
                    // Division rounds toward zero, but tv_nsec may not be negative. One tick
                    // before the epoch gives 0 s and -100 ns, which becomes -1 s and 999999900 ns.
                    if (times[k].tv_nsec < 0) times[k].tv_nsec += 1000000000, --times[k].tv_sec;
                }
                // Comes after the write, which would itself renew the modification time.
                futimens(fd, times);
            }
            // close can be the first call to report a write error that was delayed, on a network
            // drive for instance.
            if (close(fd) != 0) written = false;
            if (!written) fail("cannot write: " + SystemReason(errno));
        }
    }
    if (root >= 0) close(root);
    result.problems = std::move(problems_);
    return result;
}

}  // namespace

// Takes the name apart at both kinds of separator and joins it again with "/": "docs\a.txt" gives
// "docs/a.txt". why must be empty on entry, since text in it is what marks a component as refused.
std::string CheckedRelativePath(std::string_view name, std::string& why) {
    std::string out;
    size_t at = 0;
    while (true) {
        size_t end = name.find_first_of("/\\", at);
        std::string_view c = name.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        // Comes first because the later tests use c.back(), which needs a component that is not
        // empty. A trailing separator also leads here: "docs\" ends in an empty component.
        if (c.empty()) why = at == 0 ? "an absolute path or an empty name" : "an empty folder name";
        else if (c == "." || c == "..") why = "a \"" + std::string(c) + "\" folder";
        else if (c.find(':') != std::string_view::npos) why = "a drive or a ':'";
        else if (std::any_of(c.begin(), c.end(),
                             [](char ch) { return static_cast<unsigned char>(ch) < 32 || std::strchr("<>\"|?*", ch); }))
            why = "a control character or one of < > \" | ? *";
        else if (c.back() == '.' || c.back() == ' ') why = "a name ending in a dot or a blank";
        else if (IsDeviceName(c)) why = "a device name";
        if (!why.empty()) return "";
        out += c;
        if (end == std::string_view::npos) return out;
        out += '/';
        at = end + 1;
    }
}

// The result owns its strings, so nothing in it points into the buffers that go away with the
// Extractor.
Extraction ExtractSetup(const ExtractOptions& options) { return Extractor(options).Run(); }

// The exit code follows the problems and not the item lines, so a missing volume gives 1 even if
// every listed item is sound.
int PrintExtraction(const Extraction& extraction, std::ostream& out) {
    for (const ExtractedItem& e : extraction.items) out << e.target << '\t' << e.size << '\t' << e.status << '\n';
    return extraction.problems.empty() ? 0 : 1;
}

}  // namespace kb
