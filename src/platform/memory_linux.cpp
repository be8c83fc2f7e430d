#include <malloc.h>

#include "platform/memory.h"

namespace tavenly {

void returnLargeBlocksToSystem() {
  // A fixed threshold also turns off glibc's dynamic raising of it.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
}

}  // namespace tavenly
