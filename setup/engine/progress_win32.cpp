// The progress bar's entry for the engine. Until the progress page owns the
// bar, a move has nowhere to show and the engine's work goes on unchanged.
#include "progress_hook.h"

void SetProgress(int) {}
