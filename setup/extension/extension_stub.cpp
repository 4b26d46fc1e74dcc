// Until the extension library is supported, no library is loaded and every
// entry answers its default.
#include "base/host.h"
#include "extension/extension.h"

void LoadExtension() {}
int CallExtension(int, void*, int absentAnswer) { return absentAnswer; }
void UnloadExtension() {}
