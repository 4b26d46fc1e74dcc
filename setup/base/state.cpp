// The process-wide run state and its initial values.
#include "base/state.h"

SetupState g_setup;
SetupBuffers g_buf;

void InitSetupState(SetupState* s) {
    char* p = reinterpret_cast<char*>(s);
    for (unsigned i = 0; i < sizeof(SetupState); ++i) p[i] = 0;
    s->launchAfterInstall = true;
    s->osFamily = kf::OS_95;
}
