#pragma once

#include <functional>

namespace tavenly {

// Delivers events (log lines, client counts) to the application: runs each given function,
// in the order given, on a thread of the receiver's choosing (a GUI loop, a strand). An empty
// poster runs them at once on the reporting thread.
using EventPoster = std::function<void(std::function<void()> event)>;

// Runs `event` through `poster`, or at once when there is none.
inline void postEvent(const EventPoster& poster, std::function<void()> event) {
  if (poster) {
    poster(std::move(event));
  } else {
    event();
  }
}

}  // namespace tavenly
