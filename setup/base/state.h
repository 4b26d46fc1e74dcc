// The process-wide run state of the setup program.
#pragma once

#include <stddef.h>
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

// SetupState begins with the host record that every call into the
// package's extension library is handed (extension/extension.h,
// docs/extension.md): restartState, errorCode and systemError are the
// run's own state, the other fields are set from the state they mirror
// before each call, and where the run changes them between calls (the
// language). Every field is 32 bits in the PE32 program, at the offsets
// libraries are built against; the x86_64 twin widens handles and
// addresses to 64 bits.
struct SetupState {
    uintptr_t hostInstance;      // the setup program's instance handle
    uintptr_t hostMainWindow;    // 0 when there is none
    uintptr_t hostWizard;        // the wizard dialog; 0 when there is none
    uintptr_t hostReserved;      // 0
    uint32_t hostDataSize;       // bytes of the ExtensionData
    uintptr_t hostData;          // the ExtensionData; 0 when the package has none
    uint32_t hostLanguageCount;  // languages of the package
    int32_t hostLanguage;        // the current language, 0-based
    uintptr_t hostInstallDir;    // InstallDir (PATH_SIZE bytes)
    uintptr_t hostErrorFile;     // the file error texts name (PATH_SIZE bytes)
    uint32_t hostPreviewMode;    // previewMode, 0 or 1
    int restartState;            // RestartState
    uint32_t hostSilent;         // silent, 0 or 1
    int errorCode;               // SetupError
    uint32_t systemError;        // the system's error code behind SetupError 1000
    uintptr_t hostSourceDir;     // sourceDir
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

// The host record's offsets, which libraries are built against: in the
// PE32 program, and in the x86_64 twin.
constexpr bool HostFieldAt(size_t at, size_t pe32, size_t twin) { return at == (sizeof(void*) == 4 ? pe32 : twin); }
static_assert(HostFieldAt(offsetof(SetupState, hostInstance), 0, 0), "hostInstance");
static_assert(HostFieldAt(offsetof(SetupState, hostMainWindow), 4, 8), "hostMainWindow");
static_assert(HostFieldAt(offsetof(SetupState, hostWizard), 8, 16), "hostWizard");
static_assert(HostFieldAt(offsetof(SetupState, hostReserved), 12, 24), "hostReserved");
static_assert(HostFieldAt(offsetof(SetupState, hostDataSize), 16, 32), "hostDataSize");
static_assert(HostFieldAt(offsetof(SetupState, hostData), 20, 40), "hostData");
static_assert(HostFieldAt(offsetof(SetupState, hostLanguageCount), 24, 48), "hostLanguageCount");
static_assert(HostFieldAt(offsetof(SetupState, hostLanguage), 28, 52), "hostLanguage");
static_assert(HostFieldAt(offsetof(SetupState, hostInstallDir), 32, 56), "hostInstallDir");
static_assert(HostFieldAt(offsetof(SetupState, hostErrorFile), 36, 64), "hostErrorFile");
static_assert(HostFieldAt(offsetof(SetupState, hostPreviewMode), 40, 72), "hostPreviewMode");
static_assert(HostFieldAt(offsetof(SetupState, restartState), 44, 76), "restartState");
static_assert(HostFieldAt(offsetof(SetupState, hostSilent), 48, 80), "hostSilent");
static_assert(HostFieldAt(offsetof(SetupState, errorCode), 52, 84), "errorCode");
static_assert(HostFieldAt(offsetof(SetupState, systemError), 56, 88), "systemError");
static_assert(HostFieldAt(offsetof(SetupState, hostSourceDir), 60, 96), "hostSourceDir");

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
