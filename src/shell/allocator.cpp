#include "shell/allocator.hpp"

#include <malloc.h>

namespace korvala::shell {

namespace {
constexpr int kLargeBlockBytes = 1024 * 1024;
}

void keep_large_blocks_apart() {
#if defined(__GLIBC__)
    // A fixed threshold also turns off its raising.
    mallopt(M_MMAP_THRESHOLD, kLargeBlockBytes);
#endif
}

}  // namespace korvala::shell
