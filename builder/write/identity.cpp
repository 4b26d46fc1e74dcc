/*
 * Gives the setup program's image the package's identity, and sets the checksum of the finished
 * file. WriteIdentity reads the image's resources into a tree, replaces the version resource and,
 * if the package has one, the icon, writes the tree back and has ImageProblem judge the result.
 * The version resource is a tree of Blocks that WriteBlock lays out. SetFileChecksum sums the head
 * and the spooled data, so it has to come after the last change to either.
 */
#include "write/identity.h"

#include <algorithm>
#include <cstdio>

#include "base/error.h"
#include "base/pe_resources.h"
#include "base/setup_file.h"

namespace kb {

namespace {

constexpr uint16_t PROGRAM_ICON = 800;  // the icon the setup program's windows load
constexpr uint16_t VERSION_ID = 1;
constexpr uint32_t FIXED_INFO_SIGNATURE = 0xFEEF04BD;
constexpr uint32_t VOS_NT_WINDOWS32 = 0x00040004, VFT_APP = 1;

std::u16string Utf16(std::string_view utf8) {
    std::u16string out;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        // The lead byte tells how many bytes follow, and the mask keeps its payload bits. F0 9F 98
        // 80 has three: the code becomes 0x1F600, which lies above 0xFFFF and leaves as the pair
        // D83D DE00. A sequence cut off by the end of the text uses just the bytes there are.
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        uint32_t code = extra == 0 ? c : c & (0x3F >> extra);
        for (int k = 1; k <= extra && i + k < utf8.size(); ++k) code = code << 6 | (utf8[i + k] & 0x3F);
        i += 1 + extra;
        if (code >= 0x10000) {
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
    }
    return out;
}

// One block of a version resource: u16 length, u16 value length, u16 type
// (1 text, 0 binary), the key in UTF-16 with its terminator, the value and
// the children, each on a 4-byte boundary.
struct Block {
    std::u16string key;
    std::vector<uint8_t> value;
    uint16_t valueLength = 0;  // in bytes for binary values, in 16-bit units for texts
    bool text = true;
    std::vector<Block> children;
};

// The outer remainder turns a padding of 4 into 0: size 30 gets 2 bytes, size 32 none.
void Align4(ByteWriter& w) { w.Zeros((4 - w.Size() % 4) % 4); }

// Offsets are aligned from the start of w, so the root block has to be the first thing in it. A
// text block FileVersion with the value 1.2 takes 6 bytes of header and 24 of key, 2 of padding
// and 8 of value: length 40, value length 4.
void WriteBlock(ByteWriter& w, const Block& b) {
    size_t start = w.Size();
    w.U16(0);
    w.U16(b.valueLength);
    w.U16(b.text ? 1 : 0);
    for (char16_t c : b.key) w.U16(c);
    w.U16(0);
    Align4(w);
    w.Bytes(b.value);
    for (const Block& child : b.children) {
        Align4(w);
        WriteBlock(w, child);
    }
    // Known only once the children are written. The padding in front of a child counts for its
    // parent, not for the child.
    w.PatchU16(start, static_cast<uint16_t>(w.Size() - start));
}

Block TextBlock(const std::string& key, const std::string& value) {
    Block b{Utf16(key), {}, 0, true, {}};
    ByteWriter v;
    std::u16string text = Utf16(value);
    for (char16_t c : text) v.U16(c);
    v.U16(0);
    // Counts the terminator, which the value also holds.
    b.valueLength = static_cast<uint16_t>(text.size() + 1);
    b.value = v.Take();
    return b;
}

// The resource language the program's icon is kept under, so that its
// replacement is found the same way.
uint16_t IconLanguage(const ResourceTree& tree) {
    for (const Resource& r : tree.resources) {
        if (r.type == ResourceKey::Id(RT_GROUP_ICON_TYPE) && r.name == ResourceKey::Id(PROGRAM_ICON)) return r.language;
    }
    return VERSION_LANGUAGE;
}

// Icon 800 and the images it names give way to the package's icon.
void ReplaceIcon(ResourceTree& tree, const std::vector<IconImage>& icon, const Where& where, const Package& package) {
    // Read before the old group is erased below; afterwards the language would no longer be found.
    // The same holds for the image numbers collected next.
    const uint16_t language = IconLanguage(tree);
    std::vector<uint16_t> oldImages;
    for (const Resource& r : tree.resources) {
        if (r.type == ResourceKey::Id(RT_GROUP_ICON_TYPE) && r.name == ResourceKey::Id(PROGRAM_ICON)) {
            // A group is a 6-byte header with the count at offset 4, then 14-byte entries with the
            // image number at offset 12 of each. The second entry's number is thus at 6 + 14 + 12
            // = 32. The loop stops at the end of the data, even if the count promises more.
            uint32_t count = r.data.size() >= 6 ? kf::LoadU16(&r.data[4]) : 0;
            for (uint32_t i = 0; i < count && 6 + 14 * (i + 1) <= r.data.size(); ++i)
                oldImages.push_back(kf::LoadU16(&r.data[6 + 14 * i + 12]));
        }
    }
    std::erase_if(tree.resources, [&](const Resource& r) {
        if (r.type == ResourceKey::Id(RT_GROUP_ICON_TYPE)) return r.name == ResourceKey::Id(PROGRAM_ICON);
        return r.type == ResourceKey::Id(RT_ICON_TYPE) && !r.name.named &&
               std::find(oldImages.begin(), oldImages.end(), r.name.id) != oldImages.end();
    });
    // Worked out after the erasing, so only the icon images that remain count: with 1, 2 and 7
    // left, the new ones start at 8.
    uint32_t first = 1;  // above the images other icons still name
    for (const Resource& r : tree.resources) {
        if (r.type == ResourceKey::Id(RT_ICON_TYPE) && !r.name.named) first = std::max<uint32_t>(first, r.name.id + 1u);
    }
    // Resource numbers have 16 bits, and the last one used is first + size - 1. From 0xFFFE, two
    // images still fit and three do not.
    if (first + icon.size() > 0x10000)
        throw BuildError(package.file.string(), where.line, where.field, "too many icon images for the setup program");
    for (size_t i = 0; i < icon.size(); ++i)
        tree.resources.push_back({ResourceKey::Id(RT_ICON_TYPE), ResourceKey::Id(static_cast<uint16_t>(first + i)),
                                  language, 0, icon[i].data});
    // IconGroup gets the same first number as the images just added, so that the group's entries
    // lead to them.
    tree.resources.push_back({ResourceKey::Id(RT_GROUP_ICON_TYPE), ResourceKey::Id(PROGRAM_ICON), language, 0,
                              IconGroup(icon, static_cast<uint16_t>(first))});
}

}  // namespace

std::vector<uint8_t> VersionResource(const std::array<uint16_t, 4>& numbers,
                                     const std::vector<std::pair<std::string, std::string>>& texts) {
    ByteWriter fixed;
    uint32_t ms = uint32_t{numbers[0]} << 16 | numbers[1], ls = uint32_t{numbers[2]} << 16 | numbers[3];
    fixed.U32(FIXED_INFO_SIGNATURE);
    fixed.U32(0x00010000);  // structure version 1.0
    fixed.U32(ms);          // file version
    fixed.U32(ls);
    fixed.U32(ms);  // product version
    fixed.U32(ls);
    fixed.U32(0x3F);  // flags mask
    fixed.U32(0);     // flags
    fixed.U32(VOS_NT_WINDOWS32);
    fixed.U32(VFT_APP);
    fixed.U32(0);  // subtype
    fixed.U32(0);  // file date: none, so that the same package gives the same bytes
    fixed.U32(0);

    // The table's key is language and code page in eight hexadecimal digits, here 040904B0, plus
    // the terminator.
    char tableKey[9];
    std::snprintf(tableKey, sizeof tableKey, "%04X%04X", VERSION_LANGUAGE, VERSION_CODEPAGE);
    Block table{Utf16(tableKey), {}, 0, true, {}};
    for (const auto& [key, value] : texts) table.children.push_back(TextBlock(key, value));
    ByteWriter translation;
    translation.U16(VERSION_LANGUAGE);
    translation.U16(VERSION_CODEPAGE);
    Block var{u"Translation", translation.Take(), 4, false, {}};

    // 52 bytes are the thirteen 32-bit fields written above; adding or dropping one changes this
    // length.
    Block root{u"VS_VERSION_INFO", fixed.Take(), 52, false, {}};
    root.children.push_back({u"StringFileInfo", {}, 0, true, {table}});
    root.children.push_back({u"VarFileInfo", {}, 0, true, {var}});
    ByteWriter w;
    WriteBlock(w, root);
    return w.Take();
}

std::vector<std::pair<std::string, std::string>> VersionTexts(const Package& package, const std::string& fileName) {
    const SetupIdentity& id = package.identity;
    std::vector<std::pair<std::string, std::string>> texts;
    // An empty value leaves its name out of the table altogether.
    auto add = [&texts](const char* key, const std::string& value) {
        if (!value.empty()) texts.emplace_back(key, value);
    };
    add("CompanyName", id.publisher);
    add("FileDescription", id.description.empty() ? package.name + " Setup" : id.description);
    add("FileVersion", id.version);
    add("LegalCopyright", id.copyright);
    add("OriginalFilename", fileName);
    add("ProductName", package.name);
    add("ProductVersion", id.version);
    return texts;
}

void WriteIdentity(std::vector<uint8_t>& image, const Package& package, const std::string& fileName,
                   std::optional<uint32_t> timeStamp, const std::filesystem::path& stub) {
    const SetupIdentity& id = package.identity;
    ImageResources resources = ReadImageResources(image);
    if (!resources.problem.empty())
        throw BuildError(stub.string(), 0, "", "the setup program's resources do not read: " + resources.problem);
    if (!resources.present && !id.icon.empty())
        throw BuildError(package.file.string(), id.iconWhere.line, id.iconWhere.field,
                         "the setup program " + stub.string() + " has no resources to hold the icon");
    if (resources.present) {
        ResourceTree& tree = resources.tree;
        // Removes version resources of every name and language, so that the package's is the only
        // one left.
        std::erase_if(tree.resources, [](const Resource& r) { return r.type == ResourceKey::Id(RT_VERSION_TYPE); });
        tree.resources.push_back({ResourceKey::Id(RT_VERSION_TYPE), ResourceKey::Id(VERSION_ID), VERSION_LANGUAGE, 0,
                                  VersionResource(id.numbers, VersionTexts(package, fileName))});
        if (!id.icon.empty()) ReplaceIcon(tree, id.icon, id.iconWhere, package);
        if (timeStamp) tree.timeStamp = *timeStamp;
        std::string problem = ReplaceImageResources(image, tree);
        if (!problem.empty())
            throw BuildError(stub.string(), 0, "", "cannot write the package's version resource into it: " + problem);
    }
    if (timeStamp) SetImageTimeStamp(image, *timeStamp);
    // Checked even without resources or a time stamp. When the package gives an icon, the error
    // points at the icon's place in the description, otherwise at the stub.
    std::string problem = ImageProblem(image);
    if (!problem.empty() && !id.icon.empty())
        throw BuildError(package.file.string(), id.iconWhere.line, id.iconWhere.field,
                         id.iconPath.string() + ": with this icon's images in it, " + problem +
                             "; give an icon of fewer or smaller images");
    if (!problem.empty()) throw BuildError(stub.string(), 0, "", "with the version resource in it, " + problem);
}

void SetFileChecksum(ByteWriter& head, DataSpool& spool, uint64_t dataSize) {
    std::optional<size_t> at = ChecksumFieldAt(head.Data());
    // A stored checksum of zero means the image carries none, and it stays that way.
    if (!at || *at + 4 > head.Size() || kf::LoadU32(head.Data().data() + *at) == 0) return;  // none to keep right
    PeChecksum sum(*at);
    sum.Add(head.Data());
    // The pieces are added in file order: the head first, then the data behind it.
    spool.Read(0, dataSize, [&sum](std::span<const uint8_t> piece) { sum.Add(piece); });
    head.PatchU32(*at, sum.Finish());
}

}  // namespace kb
