#include "base/windows_calls.h"

#include "base/thread_stack.h"

void ReleaseStackBelow() {
    // The stack's committed part runs from its limit (above the guard page)
    // up to its base; the 64 kB margin covers the calls made from here on.
    char* limit = static_cast<char*>(reinterpret_cast<NT_TIB*>(NtCurrentTeb())->StackLimit);
    char* below = reinterpret_cast<char*>((reinterpret_cast<UINT_PTR>(&limit) - 0x10000) & ~UINT_PTR(0xFFF));
    if (below > limit) VirtualAlloc(limit, static_cast<SIZE_T>(below - limit), MEM_RESET, PAGE_READWRITE);
}
