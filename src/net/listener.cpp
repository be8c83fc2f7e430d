/*
 * Runs an accept loop as a cycle of callbacks: a slot is taken first, then one accept is started,
 * and its completion hands socket and slot to the handler and begins the next round. Binding is
 * synchronous, so a port conflict is reported before start() is called. The loop's steps run on
 * the acceptor's strand, while close() may come from any thread; the mutex and closed_ keep a late
 * step from starting new work. A pending accept or timer wait keeps the listener alive, so close()
 * is what ends the loop.
 */
#include "net/listener.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <cctype>

#include "net/listen_options.h"

namespace tavenly {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr std::chrono::milliseconds kFirstBackoff{10};
constexpr std::chrono::milliseconds kLongestBackoff{1000};

std::string lowerFirst(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// Errors after which an immediate retry fails the same way: the process or system is out of
// descriptors or memory until something is closed.
bool isExhaustion(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
}

}  // namespace

Result<std::shared_ptr<Listener>> Listener::open(asio::any_io_executor executor, ListenScope scope, uint16_t port,
                                                 std::shared_ptr<ConnectionSlots> slots, AcceptHandler handler) {
  auto listener = std::make_shared<Listener>(std::move(executor), std::move(slots), std::move(handler));
  if (Status bound = listener->bind(scope, port); !bound) return fail(bound.error());
  return listener;
}

Listener::Listener(asio::any_io_executor executor, std::shared_ptr<ConnectionSlots> slots, AcceptHandler handler)
    : executor_(std::move(executor)),
      slots_(std::move(slots)),
      handler_(std::move(handler)),
      acceptor_(asio::make_strand(executor_)),
      timer_(acceptor_.get_executor()) {}

Status Listener::bind(ListenScope scope, uint16_t port) {
  boost::system::error_code ec;
  tcp::endpoint where;
  if (scope == ListenScope::loopbackOnly) {
    acceptor_.open(tcp::v4(), ec);
    where = tcp::endpoint(asio::ip::address_v4::loopback(), port);
  } else {
    // One dual-stack socket serves IPv4 and IPv6 clients; machines without IPv6 get IPv4 only.
    acceptor_.open(tcp::v6(), ec);
    if (!ec) acceptor_.set_option(asio::ip::v6_only(false), ec);
    where = tcp::endpoint(asio::ip::address_v6::any(), port);
    // Also reached when the socket opened but would not go dual-stack; it must be closed first,
    // since opening an open acceptor fails.
    if (ec) {
      boost::system::error_code ignored;
      acceptor_.close(ignored);
      ec.clear();
      acceptor_.open(tcp::v4(), ec);
      where = tcp::endpoint(asio::ip::address_v4::any(), port);
    }
  }
  if (ec) return fail(fmt::format("listen tcp :{}: socket: {}", port, lowerFirst(ec.message())));
  keepFromChildren(acceptor_);
  // Has to precede bind(), which is when the system checks the address for conflicts.
  allowQuickRebind(acceptor_);
  acceptor_.bind(where, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    return fail(fmt::format("listen tcp :{}: bind: {}", port, lowerFirst(ec.message())));
  }
  port_ = acceptor_.local_endpoint(ec).port();
  return {};
}

void Listener::start() {
  asio::post(acceptor_.get_executor(), [self = shared_from_this()] { self->acceptNext(); });
}

void Listener::acceptNext() {
  bool held = false;
  // The callback holds only a weak reference, so waiting for a slot does not by itself keep the
  // listener alive.
  std::weak_ptr<Listener> weak = weak_from_this();
  ConnectionSlots::Slot slot = slots_->tryTake(
      [weak] {
        // Posted rather than called, so the loop resumes on its own strand whichever thread runs
        // this.
        if (auto self = weak.lock()) asio::post(self->acceptor_.get_executor(), [self] { self->acceptNext(); });
      },
      held);
  if (!held) return;
  std::lock_guard lock(mutex_);
  if (closed_) return;
  acceptor_.async_accept(asio::make_strand(executor_), [self = shared_from_this(), slot = std::move(slot)](
                                                           boost::system::error_code ec, tcp::socket socket) mutable {
    self->onAccept(ec, std::move(socket), std::move(slot));
  });
}

void Listener::onAccept(boost::system::error_code ec, tcp::socket socket, ConnectionSlots::Slot slot) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
  }
  if (!ec) {
    backoff_ = std::chrono::milliseconds(0);
    keepFromChildren(socket);
    // The mutex is not held here, so the handler may call close() without deadlock.
    handler_(std::move(socket), std::move(slot));
    return acceptNext();
  }
  // Given up before any wait, so that it is not tied up for the length of a back-off.
  slot.release();
  if (isExhaustion(ec)) return backOff();
  // A peer that reset before we took its connection, and the like: only that one is lost.
  acceptNext();
}

void Listener::backOff() {
  // Starting from 0 the waits run 10, 20, 40 and so on to 640 ms, then stay at 1000; a successful
  // accept resets them.
  backoff_ = std::clamp(backoff_ * 2, kFirstBackoff, kLongestBackoff);
  std::lock_guard lock(mutex_);
  if (closed_) return;
  timer_.expires_after(backoff_);
  timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
    if (!ec) self->acceptNext();
  });
}

void Listener::close() {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  closed_ = true;
  boost::system::error_code ignored;
  // Closing aborts a pending accept; its completion then finds closed_ set and stops in
  // onAccept().
  acceptor_.close(ignored);
  timer_.cancel();
}

}  // namespace tavenly
