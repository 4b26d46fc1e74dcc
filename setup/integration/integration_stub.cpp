// Until system integration is built, each step does nothing and the run
// goes on with the state as it stands.
#include "integration/integration.h"

void ApplyIniEntries() {}
void ApplyRegistryEntries() {}
void ApplyTextEdits() {}
