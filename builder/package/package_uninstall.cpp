// What kestra-uninstall.exe needs besides the log: the UninstallData chunks
// of each language (the package name and where the uninstaller lies in the
// install folder, its texts, the registry and INI entries to remove), and
// the check that an uninstaller image is a Windows program.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "base/bytes.h"
#include "base/uninstall_log_reader.h"
#include "package/package_load.h"

namespace kb {

namespace {

// The layout shared by the strings in these chunks: u16 length, low byte first, then the bytes
// with no terminator, so "abc" becomes 03 00 61 62 63. A text beyond 65535 bytes is cut there,
// since the length field can hold no more.
void PutText(std::vector<uint8_t>& out, const std::string& text) {
    size_t n = text.size() > 0xFFFF ? 0xFFFF : text.size();
    out.push_back(static_cast<uint8_t>(n));
    out.push_back(static_cast<uint8_t>(n >> 8));
    out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
}

// A chunk of the builder's own: u32 count, then each entry behind its u16 size.
void PutChunk(std::vector<uint8_t>& out, uint16_t kind, const std::vector<std::vector<uint8_t>>& entries) {
    // No entries means no chunk, rather than one with a count of zero.
    if (entries.empty()) return;
    // The first four bytes are kept for the count. One entry of 2 bytes gives a payload of 4 + 2 +
    // 2 = 8.
    std::vector<uint8_t> payload(4);
    kf::StoreU32(payload.data(), static_cast<uint32_t>(entries.size()));
    for (const std::vector<uint8_t>& e : entries) {
        payload.push_back(static_cast<uint8_t>(e.size()));
        payload.push_back(static_cast<uint8_t>(e.size() >> 8));
        payload.insert(payload.end(), e.begin(), e.end());
    }
    uint8_t header[kf::CHUNK_HEADER_SIZE];
    kf::StoreU16(header, kind);
    kf::StoreU16(header + 2, 0);
    // The size covers the payload without the header; FramingProblem steps through chunks by the
    // same rule.
    kf::StoreU32(header + 4, static_cast<uint32_t>(payload.size()));
    out.insert(out.end(), header, header + sizeof header);
    out.insert(out.end(), payload.begin(), payload.end());
}

// The translated texts of one language. The position in texts is the text id: NAMES_PACKAGE is
// indexed by it, and MakeUninstallData writes it before the text, so the order of the initializers
// must not change. TextsFor compares id with exactly two characters.
struct UninstallTexts {
    std::string_view id;
    const char* texts[kf::UNINSTALL_TEXT_COUNT];
};

// English is built into the uninstaller.
const UninstallTexts TRANSLATIONS[] = {
    {"de",
     {"%s deinstallieren", "Möchten Sie %s mit allen Komponenten von diesem Computer entfernen?", "%s wird entfernt...",
      "%s wurde von diesem Computer entfernt.",
      "%s wurde entfernt. Einige Dateien sind in Gebrauch: Starten Sie den Computer neu, um das Entfernen "
      "abzuschließen.",
      "Die Deinstallationsdaten von %s sind beschädigt. Es wurde nichts entfernt.",
      "Es wurden keine Deinstallationsdaten gefunden. Es wurde nichts entfernt.",
      "Diese Deinstallationsdaten stammen von einer neueren Version. Es wurde nichts entfernt.",
      "Das Deinstallationsprogramm kann seine eigene Datei nicht lesen. Es wurde nichts entfernt."}},
    {"fr",
     {"Désinstallation de %s", "Voulez-vous supprimer %s et tous ses composants de cet ordinateur ?",
      "Suppression de %s...", "%s a été supprimé de cet ordinateur.",
      "%s a été supprimé. Certains fichiers sont en cours d'utilisation : redémarrez l'ordinateur pour terminer "
      "la suppression.",
      "Les informations de désinstallation de %s sont endommagées. Rien n'a été supprimé.",
      "Aucune information de désinstallation n'a été trouvée. Rien n'a été supprimé.",
      "Ces informations de désinstallation viennent d'une version plus récente. Rien n'a été supprimé.",
      "Le programme de désinstallation ne peut pas lire son propre fichier. Rien n'a été supprimé."}},
};

// English is the program's own; which of its texts hold the package name.
constexpr bool NAMES_PACKAGE[kf::UNINSTALL_TEXT_COUNT] = {true, true, true, true, true, true, false, false, false};

// Matches the two-letter code alone or followed by a region: "de", "de-AT" and "de_CH" find the
// German texts, "deu" and "DE" do not. Null means no translation is built in.
const UninstallTexts* TextsFor(const std::string& id) {
    for (const UninstallTexts& t : TRANSLATIONS)
        if (id.size() >= 2 && id.compare(0, 2, t.id) == 0 && (id.size() == 2 || id[2] == '-' || id[2] == '_'))
            return &t;
    return nullptr;
}

// Whether kestra-uninstall.exe's log check passes the entry: tried in a
// log of its own, with the uninstaller's reader.
bool UninstallerTakes(uint16_t kind, const std::vector<uint8_t>& entry) {
    // The trial log opens with a files chunk whose payload is just its count. The vector starts
    // zeroed, so flags and count are already 0.
    std::vector<uint8_t> area(kf::CHUNK_HEADER_SIZE + 4);
    kf::StoreU16(area.data(), kf::CHUNK_UNINSTALL_FILES);
    kf::StoreU32(area.data() + 4, 4);  // no files
    PutChunk(area, kind, {entry});
    // The closing chunk has no payload; beyond its kind and the log flag it stays zero.
    uint8_t end[kf::CHUNK_HEADER_SIZE] = {};
    kf::StoreU16(end, kf::CHUNK_END);
    kf::StoreU16(end + 2, kf::END_FLAG_HAS_LOG);
    area.insert(area.end(), end, end + sizeof end);
    uint32_t logs = 0;
    return CheckUninstallLogs(area.data(), area.data() + area.size(), &logs) == LOGS_SOUND;
}

// The UninstallData a language hands over: sound chunks, none of the log's
// own kinds; else why not.
std::string FramingProblem(const std::vector<uint8_t>& data) {
    size_t at = 0;
    while (at < data.size()) {
        // Must come before the loads below, which read kind and size from the header.
        if (data.size() - at < kf::CHUNK_HEADER_SIZE) return "it ends inside a chunk header";
        uint16_t kind = kf::LoadU16(&data[at]);
        uint32_t size = kf::LoadU32(&data[at + 4]);
        if (kind == kf::CHUNK_END || kind == kf::CHUNK_UNINSTALL_FILES || kind == kf::CHUNK_UNINSTALL_SHORTCUTS)
            return "it holds a chunk of kind " + std::to_string(kind) + ", which the log itself uses";
        // Compared with what is left, not by adding to at, so a huge size such as 0xFFFFFFFF
        // cannot wrap round and pass. A chunk of size 0 is fine: at still moves on by a header, so
        // the loop ends.
        if (data.size() - at - kf::CHUNK_HEADER_SIZE < size) return "a chunk runs past its end";
        at += kf::CHUNK_HEADER_SIZE + size;
    }
    return {};
}

}  // namespace

// Follows the start of a Windows program: the MZ header, then the offset at 0x3C to the PE
// signature. An empty result means both were found; nothing after the signature is looked at.
std::string ProgramImageProblem(std::span<const uint8_t> image) {
    // The size test comes first because the lines below read up to offset 0x3F and subtract 4 from
    // the size.
    if (image.size() < 0x40 || image[0] != 'M' || image[1] != 'Z') return "not a Windows program (no MZ header)";
    uint32_t pe = kf::LoadU32(&image[0x3C]);
    // The four signature bytes must fit as well: in an image of 0x40 bytes the highest offset let
    // through is 0x3C.
    if (pe > image.size() - 4 || std::memcmp(&image[pe], "PE\0\0", 4) != 0)
        return "not a Windows program (no PE header)";
    return {};
}

// Checks one text of the author's; empty when it will do. The id indexes NAMES_PACKAGE and so must
// lie from 0 to UNINSTALL_TEXT_COUNT - 1.
std::string UninstallTextProblem(int id, const std::string& text) {
    size_t names = 0;
    for (size_t at = text.find("%s"); at != std::string::npos; at = text.find("%s", at + 2)) ++names;
    // A text that may name the package may also leave the name out; what is refused is a second
    // "%s", or a first one where no name is filled in.
    if (names > (NAMES_PACKAGE[id] ? 1u : 0u))
        return NAMES_PACKAGE[id]
                   ? "\"%s\" stands for the package name once; this text has it " + std::to_string(names) + " times"
                   : "this text names no package: \"%s\" would stand in it as it is";
    size_t limit = id == kf::UNTEXT_CAPTION ? MAX_PATH_BYTES : 1023;  // the uninstaller's buffers
    if (text.size() > limit)
        return "a text of " + std::to_string(text.size()) + " bytes is too long (at most " + std::to_string(limit) +
               ")";
    return {};
}

// Builds the language's chunks in the order package, texts, registry, INI, then the author's own,
// and puts the result in place of language.uninstallData. Run it once per language: a second run
// would take its own output for the author's data and append it again.
void MakeUninstallData(LoadContext& context, size_t index, const LanguageOptions& options) {
    std::optional<Where> authorData;
    // Kept so that a framing error further down can point to the author's line.
    if (options.uninstallData) authorData = options.uninstallData->second;
    Package& package = context.package;
    LanguageDef& language = package.languages[index];
    std::vector<uint8_t> out;

    // One entry holds both strings, name first and then place.
    std::vector<uint8_t> entry;
    PutText(entry, context.Ansi(index, package.name, context.nameWhere));
    PutText(entry, context.Ansi(index, package.uninstallerPlace, context.nameWhere));
    PutChunk(out, kf::CHUNK_UNINSTALL_PACKAGE, {entry});

    // the built-in translation, then the author's own texts over it
    std::map<int, std::string> own;
    // The map is keyed by text id, so an author's text replaces the translation with the same id
    // and the chunk comes out in ascending order of id. Without a translation it holds just the
    // author's texts.
    if (const UninstallTexts* t = TextsFor(language.id))
        for (int id = 0; id < kf::UNINSTALL_TEXT_COUNT; ++id)
            own[id] = context.Ansi(index, t->texts[id], language.where);
    for (const auto& [id, text] : options.uninstallTexts) {
        std::string utf8 = text.utf8;
        // The name goes in while the text is still UTF-8, so it passes through the same conversion
        // as the words round it: with the package "Demo", "{app} entfernen" becomes "Demo
        // entfernen".
        for (size_t at; (at = utf8.find("{app}")) != std::string::npos;) utf8.replace(at, 5, package.name);
        own[id] = context.Ansi(index, utf8, text.where);
    }
    std::vector<std::vector<uint8_t>> texts;
    for (const auto& [id, text] : own) {
        // Id as u16, then the text: id 6 with "abc" is 06 00 03 00 61 62 63.
        std::vector<uint8_t>& e = texts.emplace_back();
        e.push_back(static_cast<uint8_t>(id));
        e.push_back(static_cast<uint8_t>(id >> 8));
        PutText(e, text);
    }
    PutChunk(out, kf::CHUNK_UNINSTALL_TEXTS, texts);

    // the package's own entries undone; then the Uninstall key whole and the
    // remembered folder: last, so that an interrupted removal can still be
    // found and run again
    std::vector<RegistryRemoval> registry;
    std::vector<IniRemoval> ini;
    ListEntryRemovals(context, index, registry, ini);
    // The name must not be empty here: the path would then end at the Uninstall key itself, which
    // holds the entries of other programs too, and this action takes a whole tree.
    if ((language.flags & kf::LANGF_REGISTER_UNINSTALL) && !language.uninstallName.empty())  // else none is written
        registry.push_back({2, kf::UNREG_TREE, 0,
                            "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + language.uninstallName, "",
                            language.where});
    if ((language.flags & kf::LANGF_REMEMBER_REGISTRY) && !language.folderKey.empty())
        registry.push_back(RemovalOfValue(language.rootKeyIndex, language.folderKey, language.folderValue));
    // RemovalOfValue is given no place in the description, so an entry without a field takes the
    // language's, and a warning about it can still point somewhere.
    if (!registry.empty() && registry.back().where.field.empty()) registry.back().where = language.where;
    if ((language.flags & kf::LANGF_REMEMBER_INI) && !language.iniFile.empty() && !language.iniSection.empty() &&
        !language.iniKey.empty())
        ini.push_back({kf::UNINI_KEY, language.iniFile, language.iniSection, language.iniKey, language.where});
    // every entry as the uninstaller checks it: one it would refuse would
    // make it refuse the whole log, so it stays out, and the author hears
    std::vector<std::vector<uint8_t>> entries;
    // Tries each entry alone, so a refused one costs only itself: it leaves a warning and the
    // build goes on. Those that pass gather in entries until PutChunk writes them.
    auto add = [&](uint16_t kind, std::vector<uint8_t>&& e, const Where& where) {
        if (UninstallerTakes(kind, e)) entries.push_back(std::move(e));
        else
            package.warnings.push_back({where,
                                        "the uninstaller cannot take this entry's key or file (a part it "
                                        "refuses, such as \"..\" or \"?\", or too long): it stays after "
                                        "uninstallation"});
    };
    for (const RegistryRemoval& r : registry) {
        // Three single bytes, then two texts: a key "A" with an empty value takes 3 + 3 + 2 = 8
        // bytes.
        std::vector<uint8_t> e = {r.root, r.action, r.depth};
        PutText(e, r.key);
        PutText(e, r.value);
        add(kf::CHUNK_UNINSTALL_REGISTRY, std::move(e), r.where);
    }
    PutChunk(out, kf::CHUNK_UNINSTALL_REGISTRY, entries);
    // PutChunk has copied the registry entries; left here, they would be written again under the
    // INI kind.
    entries.clear();
    for (const IniRemoval& r : ini) {
        std::vector<uint8_t> e = {r.action};
        PutText(e, r.file);
        PutText(e, r.section);
        PutText(e, r.key);
        add(kf::CHUNK_UNINSTALL_INI, std::move(e), r.where);
    }
    PutChunk(out, kf::CHUNK_UNINSTALL_INI, entries);

    // The author's chunks are appended as they are, so they must be well framed, or a reader would
    // lose its step in the joined data.
    if (language.hasUninstallData) {
        std::string problem = FramingProblem(language.uninstallData);
        if (!problem.empty() && authorData)
            context.source.Fail(authorData->line, authorData->field,
                                "kestra-uninstall.exe reads uninstall_data as chunks (u16 kind, u16 flags, u32 size, "
                                "payload), but " +
                                    problem);
        out.insert(out.end(), language.uninstallData.begin(), language.uninstallData.end());
    }
    // Replaced last, because the author's bytes were still being read from it above.
    language.uninstallData = std::move(out);
    // Set even when the author gave no data: the package chunk is written in any case.
    language.hasUninstallData = true;
}

}  // namespace kb
