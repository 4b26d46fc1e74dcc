// What kestra-uninstall.exe needs besides the log: the UninstallData chunks
// of each language (the package name and where the uninstaller lies in the
// install folder, its texts, the registry and INI entries to remove), and
// the check that an uninstaller image is a Windows program.
#include <strings.h>

#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "package/package_load.h"

namespace kb {

namespace {

void PutText(std::vector<uint8_t>& out, const std::string& text) {
    size_t n = text.size() > 0xFFFF ? 0xFFFF : text.size();
    out.push_back(static_cast<uint8_t>(n));
    out.push_back(static_cast<uint8_t>(n >> 8));
    out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
}

// A chunk of the builder's own: u32 count, then each entry behind its u16 size.
void PutChunk(std::vector<uint8_t>& out, uint16_t kind, const std::vector<std::vector<uint8_t>>& entries) {
    if (entries.empty()) return;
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
    kf::StoreU32(header + 4, static_cast<uint32_t>(payload.size()));
    out.insert(out.end(), header, header + sizeof header);
    out.insert(out.end(), payload.begin(), payload.end());
}

std::vector<std::string> Components(const std::string& key) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t stop = key.find('\\', start);
        parts.push_back(key.substr(start, stop - start));
        if (stop == std::string::npos) return parts;
        start = stop + 1;
    }
}

bool SameNoCase(const std::string& a, const char* b) {
    return a.size() == std::strlen(b) && strncasecmp(a.c_str(), b, a.size()) == 0;
}

// How many keys above the remembered folder's own may go when empty: up to
// the package's own key, never the first level (Software) nor a key the
// system keeps its own keys under (Software\Microsoft, Software\Classes ...).
uint8_t KeyDepth(const std::string& key) {
    std::vector<std::string> parts = Components(key);
    size_t keep = 1;
    if (parts.size() > 2 && SameNoCase(parts[0], "Software") &&
        (SameNoCase(parts[1], "Microsoft") || SameNoCase(parts[1], "Classes") || SameNoCase(parts[1], "Policies") ||
         SameNoCase(parts[1], "Wow6432Node")))
        keep = 2;
    return parts.size() > keep ? static_cast<uint8_t>(std::min<size_t>(parts.size() - keep - 1, 255)) : 0;
}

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

const UninstallTexts* TextsFor(const std::string& id) {
    for (const UninstallTexts& t : TRANSLATIONS)
        if (id.size() >= 2 && id.compare(0, 2, t.id) == 0 && (id.size() == 2 || id[2] == '-' || id[2] == '_'))
            return &t;
    return nullptr;
}

// The UninstallData a language hands over: sound chunks, none of the log's
// own kinds; else why not.
std::string FramingProblem(const std::vector<uint8_t>& data) {
    size_t at = 0;
    while (at < data.size()) {
        if (data.size() - at < kf::CHUNK_HEADER_SIZE) return "it ends inside a chunk header";
        uint16_t kind = kf::LoadU16(&data[at]);
        uint32_t size = kf::LoadU32(&data[at + 4]);
        if (kind == kf::CHUNK_END || kind == kf::CHUNK_UNINSTALL_FILES || kind == kf::CHUNK_UNINSTALL_SHORTCUTS)
            return "it holds a chunk of kind " + std::to_string(kind) + ", which the log itself uses";
        if (data.size() - at - kf::CHUNK_HEADER_SIZE < size) return "a chunk runs past its end";
        at += kf::CHUNK_HEADER_SIZE + size;
    }
    return {};
}

}  // namespace

std::string ProgramImageProblem(std::span<const uint8_t> image) {
    if (image.size() < 0x40 || image[0] != 'M' || image[1] != 'Z') return "not a Windows program (no MZ header)";
    uint32_t pe = kf::LoadU32(&image[0x3C]);
    if (pe > image.size() - 4 || std::memcmp(&image[pe], "PE\0\0", 4) != 0)
        return "not a Windows program (no PE header)";
    return {};
}

void MakeUninstallData(LoadContext& context, size_t index, const std::optional<Where>& authorData) {
    Package& package = context.package;
    LanguageDef& language = package.languages[index];
    std::vector<uint8_t> out;

    std::vector<uint8_t> entry;
    PutText(entry, context.Ansi(index, package.name, context.nameWhere));
    PutText(entry, context.Ansi(index, package.uninstallerPlace, context.nameWhere));
    PutChunk(out, kf::CHUNK_UNINSTALL_PACKAGE, {entry});

    if (const UninstallTexts* t = TextsFor(language.id)) {
        std::vector<std::vector<uint8_t>> texts;
        for (uint16_t id = 0; id < kf::UNINSTALL_TEXT_COUNT; ++id) {
            std::vector<uint8_t>& e = texts.emplace_back();
            e.push_back(static_cast<uint8_t>(id));
            e.push_back(static_cast<uint8_t>(id >> 8));
            PutText(e, context.Ansi(index, t->texts[id], language.where));
        }
        PutChunk(out, kf::CHUNK_UNINSTALL_TEXTS, texts);
    }

    // the Uninstall key whole, then the remembered folder: last, so that an
    // interrupted removal can still be found and run again
    std::vector<std::vector<uint8_t>> registry;
    if (language.flags & kf::LANGF_REGISTER_UNINSTALL) {
        std::vector<uint8_t> e = {2, kf::UNREG_TREE, 0};
        PutText(e, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + language.uninstallName);
        PutText(e, "");
        registry.push_back(std::move(e));
    }
    if ((language.flags & kf::LANGF_REMEMBER_REGISTRY) && !language.folderKey.empty()) {
        uint8_t root = language.rootKeyIndex <= 3 ? static_cast<uint8_t>(language.rootKeyIndex) : 1;
        std::vector<uint8_t> e = {root, kf::UNREG_VALUE, KeyDepth(language.folderKey)};
        PutText(e, language.folderKey);
        PutText(e, language.folderValue);
        registry.push_back(std::move(e));
    }
    PutChunk(out, kf::CHUNK_UNINSTALL_REGISTRY, registry);
    if ((language.flags & kf::LANGF_REMEMBER_INI) && !language.iniFile.empty() && !language.iniSection.empty() &&
        !language.iniKey.empty()) {
        std::vector<uint8_t> e = {kf::UNINI_KEY};
        PutText(e, language.iniFile);
        PutText(e, language.iniSection);
        PutText(e, language.iniKey);
        PutChunk(out, kf::CHUNK_UNINSTALL_INI, {e});
    }

    if (language.hasUninstallData) {
        std::string problem = FramingProblem(language.uninstallData);
        if (!problem.empty() && authorData)
            context.source.Fail(authorData->line, authorData->field,
                                "kestra-uninstall.exe reads uninstall_data as chunks (u16 kind, u16 flags, u32 size, "
                                "payload), but " +
                                    problem);
        out.insert(out.end(), language.uninstallData.begin(), language.uninstallData.end());
    }
    language.uninstallData = std::move(out);
    language.hasUninstallData = true;
}

}  // namespace kb
