/*
 * Stops a build that would overwrite one of its own inputs. It lists each input with a phrase for
 * the message, then the output and its possible volumes, and throws BuildError at the first pair
 * that is one file. It has to run before the outputs are opened for writing.
 */
#include "write/output_check.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "base/setup_file.h"

namespace kb {

namespace {

struct Input {
    std::filesystem::path path;
    std::string what;
};

}  // namespace

void CheckOutputIsNoInput(const Package& package, const BuildOptions& options) {
    std::vector<Input> inputs{{package.file, "the package description"}, {options.image, "the setup program image"}};
    for (const DataSource& d : package.data) {
        if (!d.path.empty()) inputs.push_back({d.path, "a source of the package"});
        if (!d.patchBase.empty()) inputs.push_back({d.patchBase, "a delta base of the package"});
    }
    if (package.sign)
        for (const std::filesystem::path& p : {package.sign->certificate, package.sign->key, package.sign->pkcs12})
            if (!p.empty()) inputs.push_back({p, "a signing file of the package"});
    std::vector<std::filesystem::path> outputs{options.output};
    // Volumes 1 to 99 are all tried, whatever the build will need.
    for (int n = 1; n < 100; ++n) outputs.push_back(VolumePath(options.output, n));
    for (const std::filesystem::path& out : outputs) {
        struct stat o;
        if (::stat(out.c_str(), &o) != 0) continue;  // absent: nothing read is overwritten
        for (const Input& in : inputs) {
            struct stat i;
            // stat follows symbolic links, and hard links share an inode, so both are caught. An
            // input that stat cannot reach matches nothing.
            if (::stat(in.path.c_str(), &i) == 0 && i.st_dev == o.st_dev && i.st_ino == o.st_ino)
                throw BuildError(out.string(), 0, "",
                                 "the output would overwrite " + in.what + " (" + in.path.string() +
                                     "); name another output with -o");
        }
    }
}

}  // namespace kb
