// `kestra inspect` on an installed uninstaller: the logs behind its image
// and what each would remove, through the uninstaller's own log reader.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "readback/value_tree.h"

namespace kb {

// Whether the chunks behind the marker (area) are an installed uninstaller's:
// its log, or the EndMarker that waits for one.
bool IsUninstallerArea(std::span<const uint8_t> area);

// Adds "logs" to doc; every problem goes to problems.
void InspectUninstallLogs(std::span<const uint8_t> area, ValueTree& doc, std::vector<std::string>& problems);

}  // namespace kb
