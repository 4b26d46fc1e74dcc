// Command line, Windows family, path hash and exit code: the parts of
// start-up that need no system calls.
#include "startup/cmdline.h"

#include "base/bounded_format.h"
#include "base/fileio.h"

static bool IsBlank(char c) { return c == ' ' || c == '\t'; }
static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
static char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

void ParseCommandLine(const char* p, SetupState* s) {
    for (;;) {
        while (IsBlank(*p)) ++p;
        if (*p != '-' && *p != '/') return;
        ++p;
        char option = Upper(*p);
        if (option == 0) return;
        ++p;
        switch (option) {
        case 'A': s->autorunMode = true; break;
        case 'B':
            if (IsDigit(p[0])) {
                int n = p[0] - '0';
                ++p;
                if (IsDigit(p[0])) n = n * 10 + (*p++ - '0');
                s->continuationLanguage = n;
            } else {
                s->continuationLanguage = 0;
            }
            break;
        case 'D':
            if (Upper(p[0]) == 'E' && Upper(p[1]) == 'L') {
                s->relaunchedCopy = true;
                p += 2;
            }
            break;
        case 'F': s->forceRegistration = true; break;
        case 'N': s->launchAfterInstall = false; break;
        case 'R':
            if (*p == 0 || IsBlank(*p)) s->ignoreDataErrors = true;
            break;
        case 'V': s->visibleOverride = true; break;
        case 'S': {
            while (IsBlank(*p)) ++p;
            unsigned n = 0;
            if (*p == '"') {
                ++p;
                for (; *p && *p != '"'; ++p)
                    if (n < kf::PATH_SIZE - 1) s->sourceDir[n++] = *p;
                if (*p == '"') ++p;
            } else {
                for (; *p && !IsBlank(*p); ++p)
                    if (n < kf::PATH_SIZE - 1) s->sourceDir[n++] = *p;
            }
            s->sourceDir[n] = 0;
            break;
        }
        default: break;
        }
        // the rest of the token is ignored, but a dash or slash starts the next option
        while (*p && !IsBlank(*p) && *p != '-' && *p != '/') ++p;
    }
}

uint32_t OsFamilyFromVersion(uint32_t platformId, uint32_t major, uint32_t minor) {
    const uint32_t PLATFORM_9X = 1, PLATFORM_NT = 2;
    if (platformId == PLATFORM_9X) {
        if (major < 4 || (major == 4 && minor == 0)) return kf::OS_95;
        if (major == 4 && minor < 90) return kf::OS_98;
        return kf::OS_ME;
    }
    if (platformId == PLATFORM_NT) {
        if (major < 5) return kf::OS_NT4;
        // only NT 5.0 is Windows 2000: Vista (6.0) and 10.0 belong with XP and later
        if (major == 5 && minor == 0) return kf::OS_2000;
        return kf::OS_XP;
    }
    return kf::OS_95;
}

uint32_t PathHash(const char* path) {
    uint32_t hash = 0;
    for (; *path; ++path) hash = ((hash << 1) | (hash >> 31)) + static_cast<uint8_t>(*path);
    return hash;
}

int FinalExitCode(bool failed, int errorCode, int restartState) {
    int code = failed ? -1 : 0;
    if (code == 0) code = errorCode;
    if (restartState != RESTART_NONE) code = -2;
    return code;
}

bool RelaunchCommand(char* command, const char* copy, const char* source) {
    // '"', copy, '" /S"' (5), source, '" /DEL' (6) and the terminator
    if (TextLength(copy) + TextLength(source) + 13 > COMMAND_SIZE) return false;
    // quoted: Windows hands the line over as it stands, and a blank in the
    // temporary folder would end the program name for the copy's own parser
    FormatBounded(command, COMMAND_SIZE, "\"%s\" /S\"%s\" /DEL", copy, source);
    return true;
}
