#pragma once
// What the system's page cache holds of an open file or device, and letting
// it go: a read meant to reach the card itself must find none of the card's
// bytes in memory, for the kernel answers a read from the cache wherever it
// holds the pages, a direct read (O_DIRECT) whose request runs past a file's
// end among them.

#include <cstdint>

namespace ferrow::PageCache {

// The number of pages of the open regular file or block device `fd` the
// page cache holds now; -1 when that cannot be told.
long resident(int fd);

// Lets go of the pages the cache holds of the open file or device (its
// dirty pages are written first) and tells whether every page was seen gone
// at least once since the call began: from then on whatever the cache holds
// of it was read from the device (or written) after that moment, so another
// reader filling it meanwhile does not matter. A page that stays throughout
// (mapped, locked, dirty) makes it false, after a few looks that wait for
// reads under way to end (well under a second), as does a file whose pages
// cannot be told.
[[nodiscard]] bool release(int fd);

}  // namespace ferrow::PageCache
