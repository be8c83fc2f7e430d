/*
 * Opens a WebSocket connection and offers it to ordinary threads as blocking calls. dialWebSocket
 * checks the address, picks the route and the stream type, and dialWith runs the dial on the
 * link's strand while a stop can interrupt it. Afterwards reads, writes, pings and the read
 * watcher are separate coroutines on that strand, which is why their shared flags and deadlines
 * need no lock. A failed read, or a wait past its limit, cuts the connection, and `closed_` tells
 * the other coroutines to end.
 */
#include "forwarder/ws_link.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <mutex>

#include "forwarder/link_base.h"
#include "settings/device_id.h"
#include "version.h"

namespace tavenly {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::as_tuple;
using asio::use_awaitable;
using SteadyClock = std::chrono::steady_clock;

// One WebSocket connection over `Next` (a TCP or a TLS stream). Its state lives on the strand;
// the blocking members hand their work to the strand and wait for it.
template <class Next>
class WsLinkImpl final : public LinkBase, public WsLink {
 public:
  // `ws_` is built by makeNext(), which reads `tls_`, so `tls_` must stay declared before `ws_`:
  // members are initialised in order of declaration.
  WsLinkImpl(const asio::any_io_executor& executor, std::shared_ptr<asio::ssl::context> tls, WsDialOptions options)
      : LinkBase(executor),
        tls_(std::move(tls)),
        options_(std::move(options)),
        ws_(makeNext()),
        readTimer_(strand_),
        writeTimer_(strand_),
        pingTimer_(strand_) {}

  asio::awaitable<Status> dial(Route route, std::string hostHeader, std::string target) {
    // Held in the coroutine's frame, so the object outlives each suspension even if the caller
    // lets go of the link; the other coroutines do the same.
    auto self = shared_from_this();
    // One deadline spans opening the stream and the handshake, so a slow first step leaves less
    // time for the second.
    armDeadline(options_.dialLimit);
    Status opened = co_await openStream(ws_.next_layer(), route);
    if (!opened) {
      cut();
      co_return opened;
    }
    // Must be set before the handshake, whose request it fills in. The options are captured by
    // copy, so the decorator does not depend on this object.
    ws_.set_option(websocket::stream_base::decorator([options = options_](websocket::request_type& request) {
      // Beast writes field values as given: a line break in a name or a token would add
      // header lines of the sender's choosing, so no control character reaches a header.
      request.set(beast::http::field::user_agent, std::string("Brenn-Tavenly-Client/") + kVersion);
      request.set(beast::http::field::authorization, "Bearer " + withoutControlCharacters(options.token));
      request.set("X-Client-Id", withoutControlCharacters(options.clientID));
      const std::string name = withoutControlCharacters(options.clientName);
      if (!name.empty()) request.set("X-Client-Name", name);
    }));
    ws_.read_message_max(options_.messageLimit);
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      // A pong proves the server alive, so the read may wait the full limit again.
      if (kind == websocket::frame_type::pong) {
        readDeadline_ = SteadyClock::now() + options_.readLimit;
        // Cancelling only wakes watchReads(), which then waits for the new deadline.
        readTimer_.cancel();
      }
    });
    websocket::response_type response;
    auto [ec] = co_await ws_.async_handshake(response, hostHeader, target, as_tuple(use_awaitable));
    disarmDeadline();
    // `closed_` counts even without an error: the link may have been cut while the handshake's
    // success was on its way here.
    if (ec || closed_) {
      // The reason, the status and `closed_` are read before cut(), so they describe the handshake
      // and not the closing that follows. A reply of 403 on an open link thus gives "handshake
      // declined with status 403".
      const std::string why = reason(ec);
      const unsigned status = response.result_int();
      const bool declined = !closed_ && status != 0 && status != 101;
      cut();
      if (declined) co_return fail("handshake declined with status " + std::to_string(status));
      co_return fail("handshake: " + why);
    }
    asio::co_spawn(strand_, watchReads(), asio::detached);
    co_return Status();
  }

  // Blocks the caller; called from the strand itself, it would wait for work that cannot start.
  Result<std::string> read() override { return spawnAndWait(strand_, readOne()); }

  Status writeText(const std::string& text) override {
    // Held until the write is over, because a Beast stream allows one message write at a time and
    // the write timer and flags serve a single write.
    std::lock_guard lock(writeMu_);
    return spawnAndWait(strand_, writeOne(text));
  }

  void startPings() override { asio::co_spawn(strand_, pingLoop(), asio::detached); }

  void close() override {
    // Posted, not run here, since `closed_` belongs to the strand; the caller does not wait for
    // the cut. `self` keeps the link alive until then.
    asio::post(strand_, [this, self = shared_from_this()] {
      if (!closed_) cut();
    });
  }

 private:
  static constexpr bool kTls = !std::is_same_v<Next, beast::tcp_stream>;

  Next makeNext() {
    if constexpr (kTls) {
      return Next(strand_, *tls_);
    } else {
      return Next(strand_);
    }
  }

  asio::awaitable<Result<std::string>> readOne() {
    auto self = shared_from_this();
    if (closed_) co_return fail("ws read failed: connection closed");
    readDeadline_ = SteadyClock::now() + options_.readLimit;
    reading_ = true;
    readTimer_.cancel();  // the watcher takes the new deadline
    beast::flat_buffer buffer;
    auto [ec, size] = co_await ws_.async_read(buffer, as_tuple(use_awaitable));
    (void)size;
    // The timer is left running: if it fires between reads, the watcher finds `reading_` false and
    // waits on without cutting.
    reading_ = false;
    if (!ec) co_return beast::buffers_to_string(buffer.data());

    std::string why;
    // Tested before `ec` and `closed_`, because a timeout cuts the link itself and the read then
    // ends with an error that would hide the cause.
    if (readTimedOut_) {
      why = "no message or pong for " + durationText(options_.readLimit);
    } else if (ec == websocket::error::message_too_big) {
      why = "message too big";
    } else if (ec == websocket::error::closed) {
      why = "closed by server with code " + std::to_string(ws_.reason().code);
    } else if (closed_) {
      why = "connection closed";
    } else {
      why = ec.message();
    }
    if (!closed_) cut();
    co_return fail("ws read failed: " + why);
  }

  // Cuts the connection when a read has waited past its deadline; pongs move the deadline.
  asio::awaitable<void> watchReads() {
    auto self = shared_from_this();
    while (!closed_) {
      // With no read in progress there is no deadline, so the watcher sleeps until a new read
      // cancels the timer.
      readTimer_.expires_at(reading_ ? readDeadline_ : SteadyClock::time_point::max());
      auto [ec] = co_await readTimer_.async_wait(as_tuple(use_awaitable));
      if (closed_) break;
      // The clock is compared again because a pong may move the deadline after the timer has
      // fired. With a limit of 70 s, a read begun at 0 s and a pong at 20 s, the deadline is 90 s
      // and a wake-up at 70 s cuts nothing.
      if (!ec && reading_ && SteadyClock::now() >= readDeadline_) {
        readTimedOut_ = true;
        cut();
        break;
      }
    }
  }

  // `text` is taken by value because async_write only refers to its bytes, which must live until
  // the write completes.
  asio::awaitable<Status> writeOne(std::string text) {
    auto self = shared_from_this();
    if (closed_) co_return fail("ws write failed: connection closed");
    // Numbers the write, so a timer handler already queued when its write ended cannot cut the
    // next one: a handler for write 3 finds `writeCount_` at 4 and returns.
    const uint64_t write = ++writeCount_;
    writeTimer_.expires_after(options_.writeLimit);
    writeTimer_.async_wait([this, self, write](const boost::system::error_code& ec) {
      // A write stuck past its limit leaves the stream mid-frame; only closing it is safe.
      if (ec || closed_ || write != writeCount_ || !writing_) return;
      writeTimedOut_ = true;
      cut();
    });
    writing_ = true;
    ws_.text(true);
    auto [ec, size] = co_await ws_.async_write(asio::buffer(text), as_tuple(use_awaitable));
    (void)size;
    writing_ = false;
    writeTimer_.cancel();
    if (!ec) co_return Status();
    if (writeTimedOut_) co_return fail("ws write failed: timed out after " + durationText(options_.writeLimit));
    if (closed_) co_return fail("ws write failed: connection closed");
    co_return fail("ws write failed: " + ec.message());
  }

  // Waits before it pings, so the first ping goes out one interval after the start. With the
  // default limits, pings at 20, 40 and 60 s fit into one 70 s read limit, so a single lost pong
  // does not end the link.
  asio::awaitable<void> pingLoop() {
    auto self = shared_from_this();
    while (!closed_) {
      pingTimer_.expires_after(options_.pingInterval);
      auto [ec] = co_await pingTimer_.async_wait(as_tuple(use_awaitable));
      if (ec || closed_) break;
      // One ping at a time: a ping still waiting behind a long message makes the next one moot.
      if (pinging_) continue;
      pinging_ = true;
      ws_.async_ping(websocket::ping_data("ping"),
                     [self, this](const boost::system::error_code&) { pinging_ = false; });
    }
  }

  void cancelTimers() override {
    // Wakes the loops waiting on these timers; once they see `closed_` they end and release their
    // hold on the link.
    readTimer_.cancel();
    writeTimer_.cancel();
    pingTimer_.cancel();
  }

  void closeTransport() override {
    boost::system::error_code ignored;
    // Closes the TCP socket beneath TLS and WebSocket, so neither says goodbye and operations in
    // progress end with an error.
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  std::shared_ptr<asio::ssl::context> tls_;
  WsDialOptions options_;
  websocket::stream<Next> ws_;
  asio::steady_timer readTimer_;
  asio::steady_timer writeTimer_;
  asio::steady_timer pingTimer_;
  SteadyClock::time_point readDeadline_{};
  bool reading_ = false;
  bool readTimedOut_ = false;
  bool writing_ = false;
  bool writeTimedOut_ = false;
  uint64_t writeCount_ = 0;
  bool pinging_ = false;
  std::mutex writeMu_;  // one message write at a time, from whichever thread
};

template <class Next>
Result<std::shared_ptr<WsLink>> dialWith(const asio::any_io_executor& executor, std::shared_ptr<asio::ssl::context> tls,
                                         const WsDialOptions& options, Route route, std::string hostHeader,
                                         std::string target, const std::shared_ptr<StopChannel>& stop) {
  auto link = std::make_shared<WsLinkImpl<Next>>(executor, std::move(tls), options);
  Status dialed = [&] {
    // Lives only as long as this lambda, so the watch covers the dial and ends before the link is
    // handed out.
    auto watch = link->watchStop(stop);
    return spawnAndWait(link->strand(), link->dial(std::move(route), std::move(hostHeader), std::move(target)));
  }();
  if (!dialed) return fail(dialed.error());
  return std::shared_ptr<WsLink>(link);
}

}  // namespace

Result<std::shared_ptr<WsLink>> dialWebSocket(const asio::any_io_executor& executor,
                                              const boost::urls::url_view& address, const WsDialOptions& options,
                                              const EnvLookup& env, const std::shared_ptr<StopChannel>& stop) {
  const std::string_view scheme = address.scheme();
  if (scheme != "ws" && scheme != "wss") return fail("unsupported scheme \"" + std::string(scheme) + "\"");
  // The token travels in a header; credentials in the address would have nowhere safe to go.
  if (address.has_userinfo()) return fail("ws address must not contain user information");
  auto route = routeTo(address, env);
  if (!route) return fail(route.error());
  std::string target = address.encoded_target().empty() ? "/" : std::string(address.encoded_target());
  std::string hostHeader(address.encoded_host_and_port());
  if (!route->tls) {
    // No context is needed: makeNext() uses `tls_` for the TLS stream type only.
    return dialWith<beast::tcp_stream>(executor, nullptr, options, std::move(*route), std::move(hostHeader),
                                       std::move(target), stop);
  }
  auto tls = makeTlsClientContext();
  if (!tls) return fail(tls.error());
  return dialWith<beast::ssl_stream<beast::tcp_stream>>(executor, *tls, options, std::move(*route),
                                                        std::move(hostHeader), std::move(target), stop);
}

}  // namespace tavenly
