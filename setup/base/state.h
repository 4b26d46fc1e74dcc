// The process-wide run state of the setup program.
#pragma once

#include <stdint.h>

#include "kestra_format.h"

enum RestartState { RESTART_NONE = 0, RESTART_NEEDED = 1, RESTART_AGREED = 16 };

// SetupError values with a meaning of their own; other positive values are
// indexes of the section-7 text that explains the failure.
enum SetupErrorCode {
    ERROR_NONE = 0,
    ERROR_DECLINED = -1,  // the user declined; nothing to show
    ERROR_SYSTEM = 1000,  // the system supplies the text
};

struct SetupState {
    // command line
    bool autorunMode;          // /A: stop quietly when the package is installed
    int continuationLanguage;  // /Bn: 1-based language of the run after a restart; 0 = none
    bool relaunchedCopy;       // /DEL: a temporary copy that deletes itself at restart
    bool forceRegistration;    // /F: register components left unchanged
    bool launchAfterInstall;   // cleared by /N and by the finish page's check box
    bool ignoreDataErrors;     // /R: accept size or checksum mismatches without asking
    bool visibleOverride;      // /V: show the wizard of a silent package
    // run
    bool silent;       // no windows, no questions
    bool previewMode;  // show one page, install nothing
    int restartState;  // RestartState
    int errorCode;     // SetupError
    bool userStopped;  // cancelled, or an error was already reported
    // system
    uint32_t osFamily;  // one OsFamily bit
    bool isNtPlatform;
    bool isNt4;  // NT 4 and older
    int screenWidth, screenHeight;
    bool richEdit20;                // RICHED20.DLL was loaded
    uint32_t pathHash;              // RollingChecksum-style hash of this executable's path
    char sourceDir[kf::PATH_SIZE];  // file the setup data and file data are read from
};

extern SetupState g_setup;

// Buffers made at initialisation, zero-filled, PATH_SIZE bytes unless noted.
struct SetupBuffers {
    char* dataFile;     // current data-file path (volume reader)
    char* installDir;   // InstallDir
    char* command;      // general path and command buffer, 520 bytes
    char* path2;        // second path buffer
    char* errorFile;    // the file that error texts name
    char* uninstaller;  // installed uninstaller path
};

extern SetupBuffers g_buf;
constexpr uint32_t COMMAND_SIZE = 520;

void InitSetupState(SetupState* s);  // initial values of every field
