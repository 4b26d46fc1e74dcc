// The files a build writes must not be the files it reads.
#pragma once

#include "package/package.h"
#include "write/setup_writer.h"

namespace kb {

// Throws when the output (or one of its data volumes) is the description,
// a source or delta base, or the setup program image: the same file by
// device and inode, whatever names lead to it.
void CheckOutputIsNoInput(const Package& package, const BuildOptions& options);

}  // namespace kb
