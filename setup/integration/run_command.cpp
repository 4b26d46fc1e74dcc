/*
 * Decides from flag bits whether an item is due, and builds the command lines for programs and
 * documents. Both builders measure the whole line before writing any of it, and the functions
 * share no state.
 */
#include "integration/run_command.h"

#include <string.h>

#include "kestra_format.h"
#include "base/bounded_format.h"
#include "base/fileio.h"
#include "engine/callouts.h"

bool RunsAt(uint32_t flags, const RunMoment& m) {
    int kind = static_cast<int>((flags & kf::ITEM_RUN_KIND_MASK) >> kf::ITEM_RUN_KIND_SHIFT);
    bool document = (flags & kf::ITEM_OPEN_DOCUMENT) != 0;
    if (kind != m.kind || !(flags & kf::ITEM_OS_MASK & m.osFamily)) return false;
    if ((m.selection == RUN_PROGRAMS && document) || (m.selection == RUN_DOCUMENTS && !document)) return false;
    if (kind <= 2) {
        // A marked item still runs in the setup run itself when no restart is pending.
        bool later = (flags & kf::ITEM_AFTER_RESTART) != 0;
        return m.afterRestart ? later : !(later && m.restartPending);
    }
    if (kind == 4 && document) return true;
    return m.afterRestart || !m.restartPending;
}

bool BuildProgramCommand(char* out, size_t capacity, const char* program, const char* arguments) {
    const char* blank = arguments[0] ? " " : "";
    // The 2 counts the quotes: C:\a.exe with /s gives 8 + 2 + 1 + 2 = 13, so capacity must be at
    // least 14.
    size_t length = TextLength(program) + 2 + TextLength(blank) + TextLength(arguments);
    if (length < capacity) return FormatBounded(out, capacity, "\"%s\"%s%s", program, blank, arguments) == length;
    if (capacity) out[0] = 0;
    return false;
}

bool BuildOpenCommand(char* out, size_t capacity, const char* command, const char* path) {
    size_t kept = TextLength(command);
    // The quoted form is tried first so the cut falls before its opening quote: app.exe "%1" /p
    // keeps app.exe, and /p is dropped.
    const char* cut = strstr(command, "\"%1\"");
    if (!cut) cut = strstr(command, "%1");
    if (cut) kept = static_cast<size_t>(cut - command);
    while (kept > 0 && command[kept - 1] == ' ') --kept;  // the blank before the placeholder
    const char* quote = strchr(path, ' ') ? "\"" : "";
    size_t length = kept + 1 + 2 * TextLength(quote) + TextLength(path);
    if (length >= capacity) {
        if (capacity) out[0] = 0;
        return false;
    }
    memcpy(out, command, kept);
    FormatBounded(out + kept, capacity - kept, " %s%s%s", quote, path, quote);
    return true;
}

const char* DocumentExtension(const char* path) {
    const char* name = LastBackslash(path);
    // Searching from the last backslash ignores dots in folder names: C:\v1.2\readme gives ".".
    const char* dot = strrchr(name ? name : path, '.');  // '.' is never the second byte of a character
    return dot ? dot : ".";
}
