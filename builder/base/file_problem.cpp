/*
 * Asks stat what the path is, then proves by opening it that it can be read.
 */
#include "base/file_problem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kb {

std::string FileProblem(const std::filesystem::path& path) {
    struct stat st;
    // stat follows links, so a dangling link counts as no such file.
    if (::stat(path.c_str(), &st) != 0)
        return errno == ENOENT ? "no such file" : std::string("cannot read it (") + std::strerror(errno) + ")";
    if (S_ISDIR(st.st_mode)) return "a folder, not a file";
    // opening a FIFO would wait for a writer
    if (!S_ISREG(st.st_mode)) return "not a regular file (a FIFO, device or socket)";
    // Missing read permission shows only here, as stat does not need it.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string("cannot read it (") + std::strerror(errno) + ")";
    ::close(fd);
    return {};
}

}  // namespace kb
