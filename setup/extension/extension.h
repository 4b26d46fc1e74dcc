// The package's extension library: loaded at the start of a run, asked at
// fixed points of the installation, unloaded with the setup data (through
// UnloadExtension in base/host.h). Its contract (docs/extension.md): entry
// points exported by ordinal, stdcall, called with the address of the host
// record (the head of SetupState, base/state.h) and one argument.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Entry points of the extension library, with the answer used when no
// library (or no such entry) is loaded.
enum ExtensionEntry {
    EXTENSION_LOADED = 1,          // null argument; right after loading
    EXTENSION_UNLOADING = 2,       // null argument; just before unloading
    EXTENSION_START_INSTALL = 3,   // null argument; 0 vetoes the installation
    EXTENSION_INSTALL_ENDED = 4,   // SetupError, or -1 when abandoned
    EXTENSION_PLACE_FILE = 5,      // fills the target path itself when non-zero
    EXTENSION_INI_ENTRY = 6,       // may change an INI value before it is written
    EXTENSION_REGISTRY_ENTRY = 7,  // may change a registry value's type, data and size
    EXTENSION_TEXT_EDIT = 8,       // may change a text edit; a length of 0 cancels it
    EXTENSION_CHECK_FOLDER = 9,    // non-zero: a section-7 text refusing InstallDir
};

// The records entries 5 to 8 are handed. Every field is 32 bits in the PE32
// program; the x86_64 twin widens the addresses to 64 bits. What the
// setup program reads back is named; the library's own text never reaches
// past the buffers it was given.
struct PathRequest {    // entry 5
    char* path;         // read back when the answer is not 0, cut at capacity
    uint32_t capacity;  // PATH_SIZE
    const char* name;   // the item's name
};
struct IniCall {  // entry 6
    const char* file;
    char* section;
    char* key;
    char* value;  // read back; room for twice its length and a byte
};
struct RegistryCall {  // entry 7
    void* root;        // a root key handle
    char* subkey;
    char* valueName;
    uint32_t type;  // read back: 1 text, 4 32-bit number
    uint8_t* data;  // its bytes are read back; room for twice the text
    uint32_t size;  // read back, kept inside the buffer
};
struct TextEditCall {  // entry 8
    const char* file;
    uint32_t position;  // read back
    char* text;         // its bytes are read back
    uint32_t length;    // read back, kept inside the buffer; 0 cancels the write
};
static_assert(sizeof(void*) != 4 || (sizeof(PathRequest) == 12 && sizeof(IniCall) == 16), "records 5, 6");
static_assert(sizeof(void*) != 4 || (offsetof(RegistryCall, size) == 20 && sizeof(RegistryCall) == 24), "record 7");
static_assert(sizeof(void*) != 4 || (offsetof(TextEditCall, length) == 12 && sizeof(TextEditCall) == 16), "record 8");

// Writes the package's library to a temporary file, loads it and calls
// entry 1; without a library (or when it cannot be loaded) nothing happens
// and every entry answers its default.
void LoadExtension();
// Calls entry point `entry` with argument, or answers absentAnswer when no
// library is loaded or it does not export that ordinal.
int CallExtension(int entry, void* argument, int absentAnswer);
