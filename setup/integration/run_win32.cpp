// Running the package's programs and opening its documents at the moments
// their items name, and starting programs for the other subsystems.
#include "base/windows_calls.h"

#include "base/host.h"
#include "base/state.h"
#include "setupdata/language.h"
#include "setupdata/loader.h"
#include "setupdata/records.h"
#include "engine/callouts.h"
#include "engine/engine.h"
#include "engine/variables.h"
#include "integration/integration.h"
#include "integration/run_command.h"

namespace {

constexpr DWORD DELETE_RETRY_MS = 2000;
constexpr DWORD RESPONSIVE_MS = 1000;  // the system counts a program hung after 5 s without a look at its queue

// Until process has ended, windows are repainted and the messages other
// programs send are answered (one that broadcasts a message would
// otherwise wait for us); clicks and keys stay queued until it has ended.
void WaitPainting(HANDLE process) {
    for (;;) {
        DWORD r = MsgWaitForMultipleObjects(1, &process, FALSE, RESPONSIVE_MS, QS_PAINT | QS_SENDMESSAGE);
        if (r == WAIT_OBJECT_0 || r == WAIT_FAILED) return;
        MSG msg;  // any look at the queue, once a second at least, keeps the program from counting as hung
        while (PeekMessageA(&msg, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE)) DispatchMessageA(&msg);
    }
}

// The default value of HKEY_CLASSES_ROOT\key as text; false when there is
// none or it does not fit size.
bool ReadDefaultText(const char* key, char* out, DWORD size) {
    HKEY h;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key, 0, KEY_QUERY_VALUE, &h) != ERROR_SUCCESS) return false;
    DWORD type = 0, n = size - 1;
    bool ok = RegQueryValueExA(h, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(out), &n) == ERROR_SUCCESS &&
              type == REG_SZ && n > 1;
    RegCloseKey(h);
    out[ok ? n : 0] = 0;
    return ok;
}

// Section-7 question 33 (programs) or 34 (documents) about the item's file
// name; an empty text asks nothing. A silent run asks nobody, and nothing
// that waits for a Yes runs.
bool Agreed(const uint8_t* item, bool document) {
    const char* text = LangText(kf::SECTION_MESSAGES, document ? kf::MSG_OPEN_QUESTION : kf::MSG_RUN_QUESTION);
    if (text[0] == 0) return true;
    if (g_setup.silent) return false;
    const char* name = ItemText(item, kf::TEXT_NAME);
    const char* slash = LastBackslash(name);
    char question[MESSAGE_SIZE];
    FormatText(question, sizeof question, text, slash ? slash + 1 : name, 0);
    return ShowMessage(question, MSGBOX_YESNO | MSGBOX_ICONQUESTION) == ANSWER_YES;
}

void RunProgramItem(const uint8_t* item, uint32_t flags) {
    StripBackslash(g_buf.installDir);
    SetCurrentDirectoryA(g_buf.installDir);
    AppendBackslash(g_buf.installDir);
    const char* raw = ItemText(item, kf::TEXT_RUN_ARGUMENTS);
    char arguments[COMMAND_SIZE];
    arguments[0] = 0;
    // Arguments that do not fit would be cut: the program is not started.
    if (raw[0] == 0 || ExpandVariables(arguments, raw, sizeof arguments) < sizeof arguments)
        RunAndWait(g_targetPath, arguments, (flags & kf::ITEM_WAIT) != 0);
    if ((flags & kf::ITEM_WAIT) && (flags & kf::ITEM_DELETE_AFTER_RUN) && !DeleteFileA(g_targetPath)) {
        Sleep(DELETE_RETRY_MS);  // the program may still be ending
        DeleteFileA(g_targetPath);
    }
}

void OpenDocumentItem() {
    FileHandle f = FileOpenRead(g_targetPath);
    if (f == NO_FILE) return;
    FileClose(f);
    char shortPath[kf::PATH_SIZE];
    DWORD n = GetShortPathNameA(g_targetPath, shortPath, sizeof shortPath);
    if (n == 0 || n >= sizeof shortPath) CopyText(shortPath, g_targetPath, sizeof shortPath);
    OpenDocument(shortPath, DocumentExtension(g_targetPath));
}

void RunItems(int kind, int selection, bool afterRestart) {
    if (g_setup.previewMode) return;
    RunMoment moment = {kind, selection, afterRestart, g_setup.restartState != RESTART_NONE, g_setup.osFamily};
    const uint8_t* item = g_lang.firstItem;
    for (uint32_t i = 0; i < g_lang.itemCount; ++i, item = NextItem(item)) {
        uint32_t flags = ItemFlags(item);
        bool document = (flags & kf::ITEM_OPEN_DOCUMENT) != 0;
        if (!RunsAt(flags, moment) || ((flags & kf::ITEM_ASK_FIRST) && !Agreed(item, document))) continue;
        ResolveItemPath(item);
        if (document) OpenDocumentItem();
        else RunProgramItem(item, flags);
    }
}

}  // namespace

bool RunAndWait(const char* program, const char* arguments, bool wait) {
    char command[COMMAND_SIZE], folder[kf::PATH_SIZE];
    if (!BuildProgramCommand(command, sizeof command, program, arguments)) return false;
    CopyText(folder, program, sizeof folder);
    char* slash = LastBackslash(folder);
    if (slash) slash[1] = 0;  // the program starts in its own folder
    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    // No handles inherited: a program left running must not hold the setup file or the log open.
    if (!CreateProcessA(nullptr, command, nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr,
                        slash ? folder : nullptr, &startup, &process))
        return false;
    CloseHandle(process.hThread);
    if (wait) WaitPainting(process.hProcess);
    CloseHandle(process.hProcess);
    return true;
}

void OpenDocument(const char* target, const char* extensionHint) {
    if (reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "open", target, nullptr, nullptr, SW_SHOW)) > 32) return;
    // No document opener answered: the open command of the file type the
    // extension names, with the target in place of its "%1".
    char key[kf::PATH_SIZE + 20];
    if (!ReadDefaultText(extensionHint, key, kf::PATH_SIZE)) return;
    AppendText(key, "\\shell\\open\\command", sizeof key);
    char command[COMMAND_SIZE], line[2 * COMMAND_SIZE];
    if (ReadDefaultText(key, command, sizeof command) && BuildOpenCommand(line, sizeof line, command, target))
        WinExec(line, SW_SHOW);
}

void RunItemsInRun(int runKind, int selection) { RunItems(runKind, selection, false); }

void RunProgramsAtEnd() {
    RunItems(3, RUN_ALL, false);
    if (g_setup.launchAfterInstall) RunItems(4, RUN_PROGRAMS, false);
}

void RunProgramsAfterRestart() {
    for (int kind = 1; kind <= 3; ++kind) RunItems(kind, RUN_ALL, true);
    if (g_setup.launchAfterInstall) RunItems(4, RUN_PROGRAMS, true);
}
