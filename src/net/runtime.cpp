#include "net/runtime.h"

#include <algorithm>

namespace tavenly {

Runtime::Runtime(RuntimeOptions options)
    : ioc_(static_cast<int>(std::max<size_t>(options.ioThreads, 1))),
      queryPool_(options.queryThreads, options.idleThreadTime),
      jobPool_(options.jobThreads, options.idleThreadTime) {
  guard_.emplace(ioc_.get_executor());
  for (size_t i = 0; i < std::max<size_t>(options.ioThreads, 1); ++i) {
    threads_.emplace_back([this] { ioc_.run(); });
  }
}

Runtime::~Runtime() {
  guard_.reset();
  // Components are gone by now; whatever is still queued (a timer, a late post from a worker)
  // belongs to nobody and is dropped rather than waited for.
  ioc_.stop();
  for (auto& thread : threads_) thread.join();
}

bool Runtime::onIoThread() const {
  const auto self = std::this_thread::get_id();
  return std::any_of(threads_.begin(), threads_.end(), [&](const std::thread& t) { return t.get_id() == self; });
}

}  // namespace tavenly
