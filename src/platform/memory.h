#pragma once

namespace tavenly {

// Makes the allocator give large blocks (documents of megabytes) back to the system as soon as
// they are freed. Without it glibc raises its mmap threshold after the first large free and
// keeps later documents' memory in its arenas, so the program would stay at its peak size
// long after a job was handed to the print system. Call once at start, before other threads.
void returnLargeBlocksToSystem();

}  // namespace tavenly
