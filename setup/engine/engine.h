// The installation engine: target paths, pre-checks, the transfer loop one
// item per step, the commit phase and the end of an installation.
//
// An installation runs PrepareInstallation once, then InstallStep until it
// answers false, then FinishInstallation. The wizard's progress page and the
// silent run (RunSilentInstallation) are the two drivers.
#pragma once

#include <stdint.h>

#include "kestra_format.h"
#include "base/fileio.h"

struct EngineState {
    bool requiredFileFound;    // the required-file test passed for InstallDir
    bool destinationAccepted;  // InstallDir validated, space and in-use checks passed
    bool readOnlyTargets;      // some existing target (not a font) is read-only
    int32_t itemIndex;         // index of the item the transfer loop handled last
    uint8_t* nextItem;         // the item the transfer loop takes next
    bool downloadPhase;        // queued items are downloaded before any item is taken
    uint8_t** downloadQueue;   // null-terminated once closed; no duplicates
    uint32_t downloadQueued;
    uint32_t downloadCursor;
    uint32_t downloadTotal;    // packedSize of the queued items
    uint32_t downloadDone;     // packedSize of the items downloaded so far
    bool installing;           // the data is open and the installation has started
    bool noCancel;             // Cancel no longer abandons the installation
    uint8_t* screenSaverItem;  // the last processed screen saver
    char** pendingNames;       // per item index: the temporary file kept for the commit
    uint32_t pendingSlots;     // entries of pendingNames
    // What the space check found: the drive's cluster (kB, 0 before the
    // check) and the kilobytes its free space holds beyond what the files
    // need (UINT32_MAX where the free space is not known), which temporary
    // files waiting to be placed may take at once.
    uint32_t clusterKb;
    uint32_t spareKb;
};

extern EngineState g_engine;

// The current target path that ResolveItemPath and ResolveFileReference
// fill; callers read it right after the call.
extern char g_targetPath[];

// ---- paths ----------------------------------------------------------------
// Fills g_targetPath with the item's full target path; true when the target
// was found to be in use (only shared system files and fonts are tested).
bool ResolveItemPath(const uint8_t* item);
// The target of the first item named text (case-insensitive), or text
// with its variables expanded.
void ResolveFileReference(const char* text);
// True when the file exists and cannot be opened for reading and writing
// while others may only read. A read-only file keeps its attribute.
bool IsFileInUse(const char* path);
// Creates every missing folder up to path's last backslash: 0, 1 when a
// folder cannot be made or entered. The current folder ends in the deepest
// folder reached.
int CreateFolderChain(const char* path);
bool FileExists(const char* path);            // a file (not a folder) is there, held open or not
void SetReadOnly(const char* path, bool on);  // nothing when the file is not there
// The file called name in the setup program's folder (SourceDir's).
void BesideSetupProgram(const char* name, char* out);
// Expands the folder variables of text in place, cut at capacity.
void ExpandFolderVariables(char* text, uint32_t capacity);

// ---- pre-checks ---------------------------------------------------------------
bool PrepareInstallation();
bool CheckRequiredFile();
int ValidateInstallDir();  // 0, a section-7 text index, or -1 (declined)
enum { SPACE_SHORT = 1, SPACE_FILE_IN_USE = 2 };
int CheckSpaceAndUse();                                          // SPACE_* bits
int32_t FreeDiskSpaceKb(const char* path, uint32_t* clusterKb);  // -1 no figure, -2 too large
void RemoveOtherLanguageInstalls();
void QueueDownload(uint8_t* item);
void SetErrorFile(const char* path);
// Sets SetupError and, when file is given, the error file; answers false.
bool FailWith(int code, const char* file);
// The Uninstall key of a package name under the local-machine root.
constexpr uint32_t UNINSTALL_KEY_SIZE = 64 + kf::PATH_SIZE;
void UninstallKeyPath(const char* name, char* out);
// A target another program holds that already has the item's size and
// (non-zero) checksum.
bool TargetHoldsItem(const char* path, const uint8_t* item);
void ReleaseEngine();  // frees the queue and any pending names

// ---- overwrite rules ------------------------------------------------------------
bool MayOverwrite(const uint8_t* item);
// A written file differs from its stored size or checksum: true to go on.
// False sets SetupError 21 naming file. Silent runs never ask.
bool ConfirmDataError(const char* file);

// ---- transfer loop ------------------------------------------------------------
bool InstallStep();
// Stops the unpack thread and deletes the temporary files of the items
// waiting to be placed.
void DropQueue();
void RunSilentInstallation();
// Debug lines for tools watching the run: each item's outcome and the error.
void TraceInstallation();
bool CopyFromSource(const char* tempPath, const char* name);
// A decompression result as SetupError (0 stays 0), naming file or second.
int MapDataError(int result, const char* file, const char* second);

// ---- commit -------------------------------------------------------------------
// openTemp: the temporary file when it is still open (it is closed here);
// a new target then takes its name through the handle.
void ReplaceTarget(uint8_t* item, const char* tempPath, FileHandle* openTemp = nullptr);
void CompareOrSchedule(uint8_t* item, const char* tempPath);
void CommitPendingFiles();
// The system-integration steps after an item was placed, scheduled for the
// restart or left alone: the shared-file count, the font, the registration
// (also of an unchanged file when registerUnchanged). False when a due
// registration failed.
bool IntegratePlacedItem(const uint8_t* item, bool registerUnchanged);
void RemoveTemporaryFiles();

// ---- end of an installation ------------------------------------------------------
void FinishInstallation();
// Programs wait for the restart when an item runs after it.
bool HasProgramsAfterRestart();
// Whether the uninstall log lists an item, and its FileEntry flags.
bool IsLoggedItem(const uint8_t* item);
// A library that registers itself through its entry points (not a .reg
// file, not a type library).
bool RegistersItself(const uint8_t* item);
uint8_t LogEntryFlags(const uint8_t* item);
