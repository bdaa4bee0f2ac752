// Heap settings for programs that allocate and free many large buffers of
// the same few sizes (decoded planes, map canvases, their layers). glibc
// maps each block above its threshold afresh and unmaps it on free, and
// hands a heap's free top back to the system, so every reuse of such a
// buffer faults all its pages in again.
#pragma once

#include <cstddef>

namespace base {

// First hands back to the system what the heaps hold free now (what an
// earlier phase left), then keeps large blocks on the heap instead of
// mapping each on its own and trims a heap only past 2 GiB of free top, so
// the next buffer reuses warm pages. A nonzero growth_step (at most 1 GiB)
// makes each heap grow by that much beyond a request at a time: every growth
// changes the address space, which stalls the page faults of all the other
// threads meanwhile; the calling thread's heap then keeps that much free at
// its top, marked for huge pages, so that the buffers carved from it fault
// in 2 MiB at a time. Untouched growth costs no memory. Settings the
// allocator or the kernel refuses are left as they are.
void keep_large_blocks_on_the_heap(std::size_t growth_step = 0) noexcept;

// Where the process is held to an address-space limit, keeps the heaps that
// glibc makes for threads within an eighth of it: each reserves 64 MiB of
// address space (up to eight heaps per processor), which under a limit of a
// few hundred MiB would leave no room for the threads' stacks or their work.
// Threads beyond that count share the heaps made so far. Takes effect for
// the heaps made after it, so it is called before threads are started;
// without such a limit nothing changes.
void fit_thread_heaps_to_address_limit() noexcept;

}  // namespace base
