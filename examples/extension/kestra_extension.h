/* The contract between Kestra's setup program and a package's extension
 * library (docs/extension.md). A library exports its entry points by
 * ordinal 1 to 9 only (no names); each is
 *
 *     int32_t __stdcall Entry(KestraHost *host, void *argument);
 *
 * and is called on the setup program's one thread. All texts are ANSI,
 * zero-terminated. */
#ifndef KESTRA_EXTENSION_H
#define KESTRA_EXTENSION_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN64)
#define KESTRA_ENTRY int32_t
#else
#define KESTRA_ENTRY int32_t __stdcall
#endif

/* The host record: the setup program's own live state, not a copy. Every
 * field is 32 bits in the PE32 setup program (offsets 0 to 60); the x86_64
 * twin widens the handles and addresses to 64 bits (offsets 0 to 96). */
typedef struct KestraHost {
    uintptr_t instance;   /* the setup program's instance handle */
    uintptr_t mainWindow; /* 0 when there is none */
    uintptr_t wizard;     /* the wizard dialog; 0 when there is none */
    uintptr_t reserved;   /* 0 */
    uint32_t dataSize;    /* bytes of the package's extension data */
    const uint8_t* data;  /* the extension data; null when there is none */
    uint32_t languageCount;
    int32_t language;      /* the current language, 0-based */
    char* installDir;      /* InstallDir, 260 bytes */
    const char* errorFile; /* the file error texts name, 260 bytes */
    uint32_t previewMode;  /* 0 or 1 */
    int32_t restartState;  /* 0 none, 1 needed, 16 agreed */
    uint32_t silent;       /* 0 or 1 */
    int32_t setupError;    /* 0, or the message number of the failure */
    uint32_t systemError;  /* the system's error code behind setupError 1000 */
    const char* sourceDir; /* the setup file's full path */
} KestraHost;

/* Entry 5: an item's target path. Answer non-zero after writing the full
 * path (at most capacity bytes with the terminator) into path. */
typedef struct KestraPlaceFile {
    char* path;
    uint32_t capacity; /* 260 */
    const char* name;  /* the item's name */
} KestraPlaceFile;

/* Entry 6: an INI entry about to be written. value has room for twice its
 * length plus one byte; the text left there is written. */
typedef struct KestraIniEntry {
    const char *file, *section, *key;
    char* value;
} KestraIniEntry;

/* Entry 7: a registry value about to be written. data has room for twice
 * the length of the text plus one byte (at least 8 bytes); the type
 * (1 REG_SZ, 4 REG_DWORD), the size and the data bytes left here are
 * written (the setup program adds a text's terminator itself). */
typedef struct KestraRegistryEntry {
    void* root; /* HKEY */
    const char *subkey, *valueName;
    uint32_t type;
    uint8_t* data;
    uint32_t size;
} KestraRegistryEntry;

/* Entry 8: a text-file edit about to be written. text has room for twice
 * its length plus one byte; position, length and the text bytes left here
 * are written; a length of 0 leaves the file alone. */
typedef struct KestraTextEdit {
    const char* file;
    uint32_t position;
    char* text;
    uint32_t length;
} KestraTextEdit;

#if !defined(_WIN64)
/* the layout libraries are built against */
typedef char kestra_host_is_64_bytes[sizeof(KestraHost) == 64 ? 1 : -1];
typedef char kestra_source_dir_at_60[offsetof(KestraHost, sourceDir) == 60 ? 1 : -1];
#endif

#endif
