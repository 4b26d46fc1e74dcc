// The installation progress bar as the engine moves it: percent 0 to 100 of
// the whole installation. The progress page owns the bar; the native tests
// record the calls.
#pragma once

void SetProgress(int percent);
