// `kestra inspect`: reads a setup file (and its volumes) as the setup
// program would, prints what it holds, and says where it is damaged.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "readback/value_tree.h"

namespace kb {

struct Inspection {
    ValueTree tree;
    std::vector<std::string> problems;  // each names where: "chunk at 0x1234: ..."
};

// verify: also unpack every stored file and check its size and checksum.
// Throws BuildError only when the file cannot be read at all.
Inspection InspectSetup(const std::filesystem::path& setup, bool verify);

// Prints the inspection; returns 0 for a sound file, 1 for a damaged one.
int PrintInspection(const Inspection& inspection, bool json, std::ostream& out);

}  // namespace kb
