// The engine's error bookkeeping that needs no system calls: the question
// about a damaged file and decompression results as SetupError values.
#include "engine/engine.h"

#include "base/host.h"
#include "base/state.h"
#include "setupdata/language.h"
#include "setupdata/reader.h"

void SetErrorFile(const char* path) { CopyText(g_buf.errorFile, path, kf::PATH_SIZE); }

// Returns false in every case, so a bool function can record the error and leave in one statement.
// With a null file the error file keeps the name set earlier, as LoadBlocks needs after a failed
// block read.
bool FailWith(int code, const char* file) {
    g_setup.errorCode = code;
    if (file != nullptr) SetErrorFile(file);
    return false;
}

// True means carry on despite the mismatch, with errorCode untouched. The ignore setting is tested
// before silent, so a silent run passes only with it set.
bool ConfirmDataError(const char* file) {
    if (g_setup.ignoreDataErrors) return true;
    if (!g_setup.silent) {
        char text[MESSAGE_SIZE];
        FormatText(text, sizeof text, LangText(kf::SECTION_MESSAGES, kf::MSG_DATA_MISMATCH), file, 0);
        if (ShowMessage(text, MSGBOX_YESNO | MSGBOX_ICONQUESTION) == ANSWER_YES) return true;
    }
    return FailWith(kf::MSG_CHECKSUM, file);
}

// Leaves g_setup.errorCode alone, so the caller must store the returned code itself.
int MapDataError(int result, const char* file, const char* second) {
    int code;
    switch (result) {
    case DECOMP_OK: return 0;
    case DECOMP_NO_MEMORY: code = 12; break;
    case DECOMP_READ_ERROR: code = 18; break;
    case DECOMP_WRITE_ERROR:
        code = 19;
        file = second != nullptr ? second : "";
        break;
    default: code = 31; break;
    }
    SetErrorFile(file);
    return code;
}
