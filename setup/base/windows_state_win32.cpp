// The windows of the run and the trace that tools watching it read.
#include "base/windows_state.h"

SetupWindows g_windows;

void Trace(const char* text) { OutputDebugStringA(text); }
