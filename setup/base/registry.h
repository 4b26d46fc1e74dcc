// Registry roots as the setup data names them.
#pragma once

#include <stdint.h>
#include "base/windows_calls.h"

// Root key index: 0 HKEY_CLASSES_ROOT, 1 HKEY_CURRENT_USER, 2
// HKEY_LOCAL_MACHINE, 3 HKEY_USERS, any other value HKEY_CURRENT_USER.
inline HKEY RootKey(uint32_t index) {
    switch (index) {
    case 0: return HKEY_CLASSES_ROOT;
    case 2: return HKEY_LOCAL_MACHINE;
    case 3: return HKEY_USERS;
    default: return HKEY_CURRENT_USER;
    }
}

// Opens SUBKEY of ROOT, made where absent, with whatever rights the caller
// has, as RegCreateKeyA does (one import fewer).
inline LONG CreateKey(HKEY root, const char* subkey, HKEY* key) {
    return RegCreateKeyExA(root, subkey, 0, nullptr, REG_OPTION_NON_VOLATILE, MAXIMUM_ALLOWED, nullptr, key, nullptr);
}
