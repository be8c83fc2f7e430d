#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "net/connection_registry.h"
#include "net/prefixed_stream.h"

namespace tavenly {

// A server-sent event stream on a connection taken over from its HTTP session: the response
// head, then events pushed from any thread, written in order, everything queued going out in
// one write. Events that only carry a latest value (a count, a status) name a key, and a newer
// one replaces the queued one of the same key, so a slow reader costs at most one of each. It
// ends when the client goes away, when it is closed, or when a client reads so slowly that
// other events pile up past the bounds below.
class EventStream : public Closable, public std::enable_shared_from_this<EventStream> {
 public:
  static constexpr size_t kMaxQueued = 256;
  static constexpr size_t kMaxQueuedBytes = 1024 * 1024;

  EventStream(PrefixedStream stream, std::function<void()> onEnd);

  // Writes `head` (status line and headers, ending in an empty line) and starts watching for
  // the client's end. Call once, first.
  void start(std::string head);

  // Queues `text` (one or more whole events) behind what is queued; ignored once ended. With a
  // non-empty `key`, a queued event of that key not yet being written is replaced in its place.
  // Text pushed before `start` goes out after the head.
  void push(std::string text, std::string key = {});

  // Runs `tick` on the stream's strand every `period` until the stream ends.
  void every(std::chrono::milliseconds period, std::function<void()> tick);

  // Ends the stream from any thread: the connection is closed, the end handler runs once.
  void close() override;

 private:
  struct Pending {
    std::string text;
    std::string key;
  };

  void writeNext();
  void watchPeer();
  void scheduleTick();
  void end();

  PrefixedStream stream_;
  boost::asio::steady_timer ticker_;
  std::function<void()> onEnd_;
  std::function<void()> tick_;
  std::chrono::milliseconds period_{0};
  // Everything below is touched on the strand only.
  std::deque<Pending> queue_;
  size_t queuedBytes_ = 0;
  // The bytes of the write in flight: they stay here, untouched, until its completion runs,
  // whatever ends the stream meanwhile.
  std::string writing_;
  bool inFlight_ = false;
  bool started_ = false;
  bool ended_ = false;
  char scratch_[512];
};

}  // namespace tavenly
