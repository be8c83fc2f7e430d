#include "platform/memory.h"

namespace tavenly {

// The Windows heap returns large blocks to the system on its own.
void returnLargeBlocksToSystem() {}

}  // namespace tavenly
