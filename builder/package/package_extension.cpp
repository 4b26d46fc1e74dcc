// The package's extension library and the data handed to it: [package]
// extension = "library.dll", extension_data = "file".
#include <algorithm>

#include "base/pe_image.h"
#include "package/package_load.h"

namespace kb {

// Takes the optional keys extension and extension_data into the package. The library is read into
// memory once, its PE facts are judged there, and the bytes move into package.extension only after
// the checks that stop the build have passed. The data file is read whether or not an extension is
// named.
void ReadExtension(LoadContext& context, TomlTable& table) {
    Package& package = context.package;
    if (auto path = table.Path("extension")) {
        Where where = table.WhereOf("extension");
        std::vector<uint8_t> image = ReadBinaryFile(table.Src(), *path, where);
        PeFacts facts = ReadPeFacts(image);
        std::string problem = !facts.problem.empty() ? facts.problem : !facts.dll ? "a program, not a library" : "";
        if (!problem.empty()) table.Fail("extension", path->string() + " is not a Windows DLL (PE32): " + problem);
        if (facts.machine != PE_MACHINE_I386 && facts.machine != PE_MACHINE_AMD64)
            table.Fail("extension", path->string() + " is a DLL for " + PeKindName(facts.machine) +
                                        "; the setup program loads 32-bit DLLs (PE32)");
        // One ordinal from 1 to 9 is enough; a library exporting only 10 and 12 gets the warning,
        // and the build goes on.
        bool answers =
            std::any_of(facts.ordinals.begin(), facts.ordinals.end(), [](uint32_t o) { return o >= 1 && o <= 9; });
        if (!answers)
            package.warnings.push_back(
                {where, path->string() + " exports none of the ordinals 1 to 9: the setup program will never call it"});
        package.extension = {std::move(image), facts.machine, *path, where};
    }
    if (auto path = table.Path("extension_data"))
        package.extensionData = ReadBinaryFile(table.Src(), *path, table.WhereOf("extension_data"));
}

}  // namespace kb
