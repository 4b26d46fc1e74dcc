// The package's extension library: loaded at the start of a run, asked at
// fixed points of the installation, unloaded with the setup data (through
// UnloadExtension in base/host.h).
#pragma once

// Entry points of the extension library, with the answer used when no
// library (or no such entry) is loaded.
enum ExtensionEntry {
    EXTENSION_START_INSTALL = 3,   // null argument; 0 vetoes the installation
    EXTENSION_INSTALL_ENDED = 4,   // SetupError, or -1 when abandoned
    EXTENSION_PLACE_FILE = 5,      // fills the target path itself when non-zero
    EXTENSION_INI_ENTRY = 6,       // may change an INI value before it is written
    EXTENSION_REGISTRY_ENTRY = 7,  // may change a registry value's type, data and size
    EXTENSION_TEXT_EDIT = 8,       // may change a text edit; a length of 0 cancels it
    EXTENSION_CHECK_FOLDER = 9,    // non-zero: a section-7 text refusing InstallDir
};

void LoadExtension();
int CallExtension(int entry, void* argument, int absentAnswer);
