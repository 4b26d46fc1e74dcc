// The overwrite rules that read an existing file's version resource.
#include "base/windows_calls.h"

#include "base/host.h"
#include "base/state.h"
#include "setupdata/language.h"
#include "setupdata/records.h"
#include "engine/engine.h"
#include "engine/version_library.h"

namespace {
// Decides whether the existing file at g_targetPath may be replaced, so ResolveItemPath has to
// have filled that path for the same item first. MayOverwrite compares the file's version resource
// with the values stored in the item and asks through AskAboutTarget when a rule objects. Where
// nothing can be compared, because the functions, the resource or the memory are lacking, the
// answer is yes.
constexpr uint32_t QUESTION_SIZE = 2048;

// Asks a section-7 question about the target; true only for Yes.
bool AskAboutTarget(char* buffer, int text) {
    FormatText(buffer, QUESTION_SIZE, LangText(kf::SECTION_MESSAGES, text), g_targetPath, 0);
    // No is the default button, so a hasty Enter keeps the existing file.
    return ShowMessage(buffer, MSGBOX_YESNO | MSGBOX_ICONQUESTION | MB_DEFBUTTON2) == ANSWER_YES;
}
}  // namespace

bool MayOverwrite(const uint8_t* item) {
    char* question = static_cast<char*>(MemAllocZero(QUESTION_SIZE));
    if (question == nullptr) return true;
    bool result = true;
    const VersionLibrary& v = Versions();
    bool readable = v.getFileVersionInfoSize && v.getFileVersionInfo && v.verQueryValue;
    DWORD ignored = 0;
    DWORD size = readable ? v.getFileVersionInfoSize(g_targetPath, &ignored) : 0;
    void* resource = size ? MemAlloc(size) : nullptr;
    if (resource != nullptr && v.getFileVersionInfo(g_targetPath, 0, size, resource)) {
        uint32_t flags = ItemFlags(item);
        uint32_t at = kf::ITEM_FIXED_SIZE;  // the version block leads the optional blocks
        uint32_t versionMS = kf::LoadU32(item + at), versionLS = kf::LoadU32(item + at + 4);
        uint32_t languageId = kf::LoadU32(item + at + 16);
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT fixedSize = 0;
        if ((flags & kf::ITEM_CHECK_VERSION) &&
            v.verQueryValue(resource, "\\", reinterpret_cast<void**>(&fixed), &fixedSize) && fixed &&
            fixedSize >= sizeof(VS_FIXEDFILEINFO)) {
            bool newer = fixed->dwFileVersionMS > versionMS ||
                         (fixed->dwFileVersionMS == versionMS && fixed->dwFileVersionLS > versionLS);
            if (newer) {
                const char* text = LangText(kf::SECTION_MESSAGES, kf::MSG_NEWER_VERSION);
                // A silent run or an empty message text keeps the newer file without asking.
                if (text[0] == 0 || g_setup.silent || !AskAboutTarget(question, kf::MSG_NEWER_VERSION)) result = false;
            }
        }
        WORD* translation = nullptr;
        UINT translationSize = 0;
        // Reached only when the version rule did not refuse. Silent runs skip the language rule,
        // so a differing language alone does not stop them.
        if (result && !g_setup.silent && (flags & kf::ITEM_CHECK_LANGUAGE) &&
            v.verQueryValue(resource, "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                            &translationSize) &&
            translation && translationSize >= 4 && languageId != translation[0] &&
            !AskAboutTarget(question, kf::MSG_OTHER_LANGUAGE))
            result = false;
    }
    MemFree(&resource);
    MemFree(&question);
    return result;
}
