/*
 * Sends queued text over one connection, with its state changed on the stream's executor so that
 * callers need no lock. Queued text moves as one batch into the write buffer, and each finished
 * write starts the next until the queue is empty. A standing read notices the peer leaving. A
 * failed read or write, an overfull queue and a close request all lead to the same one-time
 * ending.
 */
#include "control/event_stream.h"

#include <algorithm>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

namespace tavenly {
namespace asio = boost::asio;

EventStream::EventStream(PrefixedStream stream, std::function<void()> onEnd)
    : stream_(std::move(stream)), ticker_(stream_.get_executor()), onEnd_(std::move(onEnd)) {}

void EventStream::start(std::string head) {
  asio::dispatch(stream_.get_executor(), [self = shared_from_this(), head = std::move(head)]() mutable {
    if (self->ended_) return;
    self->started_ = true;
    self->queuedBytes_ += head.size();
    // Events may have been queued before the start, so the head goes in front of them.
    self->queue_.push_front(Pending{std::move(head), {}});
    self->writeNext();
    self->watchPeer();
  });
}

void EventStream::push(std::string text, std::string key) {
  asio::post(stream_.get_executor(),
             [self = shared_from_this(), text = std::move(text), key = std::move(key)]() mutable {
               if (self->ended_) return;
               if (!key.empty()) {
                 const auto same = std::find_if(self->queue_.begin(), self->queue_.end(),
                                                [&](const Pending& pending) { return pending.key == key; });
                 if (same != self->queue_.end()) {
                   // The count follows the swap: with 100 bytes queued, replacing 30 by 50 gives
                   // 120. No write is started here, since an event still queued means one is in
                   // flight or the stream has not started.
                   self->queuedBytes_ = self->queuedBytes_ - same->text.size() + text.size();
                   same->text = std::move(text);
                   return;
                 }
               }
               // A client that stopped reading would otherwise make the program hold every event for it.
               if (self->queue_.size() >= kMaxQueued || self->queuedBytes_ + text.size() > kMaxQueuedBytes)
                 return self->end();
               self->queuedBytes_ += text.size();
               self->queue_.push_back(Pending{std::move(text), std::move(key)});
               self->writeNext();
             });
}

void EventStream::every(std::chrono::milliseconds period, std::function<void()> tick) {
  asio::dispatch(stream_.get_executor(), [self = shared_from_this(), period, tick = std::move(tick)]() mutable {
    self->period_ = period;
    self->tick_ = std::move(tick);
    self->scheduleTick();
  });
}

void EventStream::scheduleTick() {
  if (ended_) return;
  ticker_.expires_after(period_);
  ticker_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
    // Cancelling reports an error here; the second test catches a wait that had already expired
    // when the stream ended.
    if (ec || self->ended_) return;
    self->tick_();
    self->scheduleTick();
  });
}

void EventStream::writeNext() {
  // Writes on one stream must not overlap, so text arriving during a write waits for its
  // completion to call this again.
  if (!started_ || inFlight_ || ended_ || queue_.empty()) return;
  writing_.clear();
  for (Pending& pending : queue_) writing_ += pending.text;
  queue_.clear();
  // The bounds count waiting text only, not the batch now being written.
  queuedBytes_ = 0;
  inFlight_ = true;
  asio::async_write(stream_, asio::buffer(writing_), [self = shared_from_this()](boost::system::error_code ec, size_t) {
    self->inFlight_ = false;
    if (ec) return self->end();
    self->writeNext();
  });
}

void EventStream::watchPeer() {
  // A stream client sends nothing; a completed read means it closed (or broke) the connection.
  stream_.async_read_some(asio::buffer(scratch_), [self = shared_from_this()](boost::system::error_code ec, size_t) {
    if (ec) return self->end();
    self->watchPeer();
  });
}

void EventStream::close() {
  asio::post(stream_.get_executor(), [self = shared_from_this()] { self->end(); });
}

void EventStream::end() {
  if (ended_) return;
  ended_ = true;
  // Only what waits is dropped: a write in flight still reads `writing_`, and its completion
  // (with the error the close below causes) finds the stream ended.
  queue_.clear();
  queuedBytes_ = 0;
  ticker_.cancel();
  boost::system::error_code ignored;
  stream_.next_layer().socket().shutdown(asio::socket_base::shutdown_both, ignored);
  stream_.next_layer().socket().close(ignored);
  // The handler is emptied before it runs, which also drops what it captured once the call
  // returns.
  if (onEnd_) std::exchange(onEnd_, nullptr)();
}

}  // namespace tavenly
