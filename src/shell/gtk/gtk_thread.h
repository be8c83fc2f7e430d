#pragma once

#include <functional>

namespace tavenly::gtk {

// Queues `work` to run on the GTK thread (the one running the main loop). Safe from any thread;
// work queued after the main loop has ended never runs.
void runOnGtkThread(std::function<void()> work);

}  // namespace tavenly::gtk
