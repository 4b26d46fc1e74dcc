// Stack pages a thread holds for nothing.
#pragma once

// Hands the system back the pages of the calling thread's stack that lie
// more than 64 kB below where it stands, keeping their place in the stack:
// touched again, they come back filled with zeros. Wine writes zeros over
// 960 kB of every new thread's stack before the thread runs, which leaves a
// megabyte resident per thread for the thread's whole life; Windows commits
// a stack page only when the thread first reaches it, so there this finds
// nothing to hand back. First thing in each thread of the setup program.
void ReleaseStackBelow();
