#include "support/fake_cloud_server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/json/parse.hpp>
#include <cctype>

#include "platform/process.h"

namespace tavenly::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::as_tuple;
using asio::use_awaitable;
using tcp = asio::ip::tcp;

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

template <class Fields>
std::map<std::string, std::string> headerMap(const Fields& fields) {
  std::map<std::string, std::string> headers;
  for (const auto& field : fields) headers[lower(std::string(field.name_string()))] = std::string(field.value());
  return headers;
}

constexpr char kEndMark = '\x01';

// A session over `Stream`; everything but the queue runs on the server's one I/O thread.
template <class Stream>
class SessionImpl final : public FakeSession, public std::enable_shared_from_this<SessionImpl<Stream>> {
 public:
  explicit SessionImpl(Stream stream) : ws_(std::move(stream)) {}

  websocket::stream<Stream>& ws() { return ws_; }

  asio::awaitable<void> readLoop() {
    auto self = this->shared_from_this();
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (kind != websocket::frame_type::close)
        recordControl(kind == websocket::frame_type::ping, std::string(payload));
    });
    for (;;) {
      beast::flat_buffer buffer;
      boost::system::error_code ec;
      // Small pieces, so that a server told to stop reading leaves the rest of a large message
      // unread in the connection.
      do {
        if (readingStopped_) co_return;
        auto [error, size] = co_await ws_.async_read_some(buffer, kReadPiece, as_tuple(use_awaitable));
        (void)size;
        ec = error;
      } while (!ec && !ws_.is_message_done());
      if (ec && closing_) co_return;  // the closing handshake reports how it ended
      if (ec == websocket::error::closed) {
        push(std::string(1, kEndMark) + "closed " + std::to_string(ws_.reason().code));
        co_return;
      }
      if (ec) {
        push(std::string(1, kEndMark) + "ended");
        co_return;
      }
      push(beast::buffers_to_string(buffer.data()));
    }
  }

  void send(const std::string& message, bool binary) override {
    enqueue({binary ? Kind::binary : Kind::text, message, 0});
  }
  void ping(const std::string& payload) override { enqueue({Kind::ping, payload, 0}); }
  void closeWith(uint16_t code) override { enqueue({Kind::close, {}, code}); }
  void drop() override { enqueue({Kind::drop, {}, 0}); }
  void stopReading() override { readingStopped_ = true; }

 private:
  static constexpr size_t kReadPiece = 64 * 1024;

  enum class Kind { text, binary, ping, close, drop };
  struct Out {
    Kind kind;
    std::string payload;
    uint16_t code;
  };

  void enqueue(Out out) {
    asio::post(ws_.get_executor(), [self = this->shared_from_this(), out = std::move(out)]() mutable {
      self->outbox_.push_back(std::move(out));
      if (!self->writing_) asio::co_spawn(self->ws_.get_executor(), self->writeLoop(), asio::detached);
    });
  }

  asio::awaitable<void> writeLoop() {
    auto self = this->shared_from_this();
    writing_ = true;
    while (!outbox_.empty()) {
      Out out = std::move(outbox_.front());
      outbox_.pop_front();
      switch (out.kind) {
        case Kind::text:
        case Kind::binary: {
          ws_.binary(out.kind == Kind::binary);
          auto [ec, size] = co_await ws_.async_write(asio::buffer(out.payload), as_tuple(use_awaitable));
          (void)ec;
          (void)size;
          break;
        }
        case Kind::ping: {
          auto [ec] = co_await ws_.async_ping(websocket::ping_data(out.payload), as_tuple(use_awaitable));
          (void)ec;
          break;
        }
        case Kind::close: {
          closing_ = true;
          auto [ec] = co_await ws_.async_close(websocket::close_reason(out.code), as_tuple(use_awaitable));
          // The reason is the one the forwarder answered with.
          if (ec || ws_.reason().code == websocket::close_code::none) {
            push(std::string(1, kEndMark) + "ended");
          } else {
            push(std::string(1, kEndMark) + "closed " + std::to_string(ws_.reason().code));
          }
          break;
        }
        case Kind::drop: {
          boost::system::error_code ignored;
          beast::get_lowest_layer(ws_).socket().close(ignored);
          break;
        }
      }
    }
    writing_ = false;
  }

  websocket::stream<Stream> ws_;
  std::deque<Out> outbox_;
  bool writing_ = false;
  bool closing_ = false;
  std::atomic<bool> readingStopped_{false};
};

}  // namespace

Result<TestCertificate> makeTestCertificate(const std::filesystem::path& dir) {
  TestCertificate certificate{dir / "cert.pem", dir / "key.pem"};
  auto made = runProcess(
      "openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
                  "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout",
                  certificate.keyFile.string(), "-out", certificate.certFile.string()});
  if (!made) return fail(made.error());
  if (made->exitCode != 0) return fail("openssl failed: " + made->standardError);
  return certificate;
}

void FakeSession::push(std::string entry) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(entry));
  }
  changed_.notify_all();
}

void FakeSession::recordControl(bool ping, std::string payload) {
  std::lock_guard lock(mu_);
  (ping ? pings_ : pongs_).push_back(std::move(payload));
}

Result<std::string> FakeSession::next(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  if (!changed_.wait_for(lock, limit, [this] { return !queue_.empty(); })) return fail("timeout");
  std::string entry = queue_.front();
  // The end stays queued, so every later call sees it too.
  if (!entry.empty() && entry.front() == kEndMark) return fail(entry.substr(1));
  queue_.pop_front();
  return entry;
}

Result<boost::json::value> FakeSession::nextJson(std::chrono::milliseconds limit) {
  auto text = next(limit);
  if (!text) return fail(text.error());
  boost::system::error_code ec;
  auto value = boost::json::parse(*text, ec);
  if (ec) return fail("not json");
  return value;
}

Result<boost::json::value> FakeSession::nextWithCmd(const std::string& cmd, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return fail("timeout");
    auto message = nextJson(left);
    if (!message) return message;
    if (message->is_object() && message->as_object().contains("cmd") && message->at("cmd") == cmd.c_str())
      return message;
  }
}

std::string FakeSession::waitForEnd(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return "timeout";
    auto message = next(left);
    if (!message) return message.error();
  }
}

std::vector<std::string> FakeSession::pingsReceived() const {
  std::lock_guard lock(mu_);
  return pings_;
}

std::vector<std::string> FakeSession::pongsReceived() const {
  std::lock_guard lock(mu_);
  return pongs_;
}

struct FakeCloudServer::Impl {
  asio::io_context ioc{1};
  std::optional<asio::ssl::context> tls;
  tcp::acceptor acceptor{ioc};
  std::thread thread;

  mutable std::mutex mu;
  mutable std::condition_variable changed;
  LoginReply reply;
  bool silent = false;
  std::vector<SeenLogin> logins;
  std::vector<std::chrono::steady_clock::time_point> loginTimes;
  std::deque<std::shared_ptr<FakeSession>> fresh;
  std::vector<std::shared_ptr<FakeSession>> all;

  asio::awaitable<void> acceptLoop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(as_tuple(use_awaitable));
      if (ec) co_return;
      if (tls) {
        asio::co_spawn(ioc, handshakeThenServe(std::move(socket)), asio::detached);
      } else {
        asio::co_spawn(ioc, serve(beast::tcp_stream(std::move(socket))), asio::detached);
      }
    }
  }

  asio::awaitable<void> handshakeThenServe(tcp::socket socket) {
    beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), *tls);
    auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, as_tuple(use_awaitable));
    if (ec) co_return;
    co_await serve(std::move(stream));
  }

  template <class Stream>
  asio::awaitable<void> serve(Stream stream) {
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    auto [ec, size] = co_await http::async_read(stream, buffer, request, as_tuple(use_awaitable));
    (void)size;
    if (ec) co_return;
    if (websocket::is_upgrade(request) && request.target().starts_with("/ws/client")) {
      auto session = std::make_shared<SessionImpl<Stream>>(std::move(stream));
      session->headers = headerMap(request);
      for (const auto& field : request) {
        session->headerLines.emplace_back(lower(std::string(field.name_string())), std::string(field.value()));
      }
      auto [acceptError] = co_await session->ws().async_accept(request, as_tuple(use_awaitable));
      if (acceptError) co_return;
      {
        std::lock_guard lock(mu);
        fresh.push_back(session);
        all.push_back(session);
      }
      changed.notify_all();
      co_await session->readLoop();
      co_return;
    }

    LoginReply answer;
    bool hang = false;
    {
      std::lock_guard lock(mu);
      logins.push_back(
          {std::string(request.method_string()), std::string(request.target()), headerMap(request), request.body()});
      loginTimes.push_back(std::chrono::steady_clock::now());
      answer = reply;
      hang = silent;
    }
    changed.notify_all();
    if (hang) {
      asio::steady_timer never(ioc, std::chrono::hours(1));
      co_await never.async_wait(as_tuple(use_awaitable));
      co_return;
    }
    http::response<http::string_body> response{static_cast<http::status>(answer.status), 11};
    response.set(http::field::content_type, "application/json");
    if (!answer.location.empty()) response.set(http::field::location, answer.location);
    response.body() = answer.body;
    response.keep_alive(false);
    response.prepare_payload();
    co_await http::async_write(stream, response, as_tuple(use_awaitable));
  }
};

FakeCloudServer::FakeCloudServer(std::optional<TestCertificate> certificate) : impl_(std::make_unique<Impl>()) {
  if (certificate) {
    impl_->tls.emplace(asio::ssl::context::tls_server);
    impl_->tls->use_certificate_chain_file(certificate->certFile.string());
    impl_->tls->use_private_key_file(certificate->keyFile.string(), asio::ssl::context::pem);
  }
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  asio::co_spawn(impl_->ioc, impl_->acceptLoop(), asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->ioc.run(); });
}

FakeCloudServer::~FakeCloudServer() {
  impl_->ioc.stop();
  impl_->thread.join();
}

std::string FakeCloudServer::baseURL(const std::string& host) const {
  return std::string(impl_->tls ? "https://" : "http://") + host + ":" + std::to_string(port_);
}

void FakeCloudServer::setLoginReply(LoginReply reply) {
  std::lock_guard lock(impl_->mu);
  impl_->reply = std::move(reply);
}

void FakeCloudServer::setLoginSilent(bool silent) {
  std::lock_guard lock(impl_->mu);
  impl_->silent = silent;
}

std::vector<SeenLogin> FakeCloudServer::logins() const {
  std::lock_guard lock(impl_->mu);
  return impl_->logins;
}

std::vector<std::chrono::steady_clock::time_point> FakeCloudServer::loginTimes() const {
  std::lock_guard lock(impl_->mu);
  return impl_->loginTimes;
}

bool FakeCloudServer::waitForLogins(size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mu);
  return impl_->changed.wait_for(lock, limit, [&] { return impl_->logins.size() >= count; });
}

std::shared_ptr<FakeSession> FakeCloudServer::nextSession(std::chrono::milliseconds limit) {
  std::unique_lock lock(impl_->mu);
  if (!impl_->changed.wait_for(lock, limit, [&] { return !impl_->fresh.empty(); })) return nullptr;
  auto session = impl_->fresh.front();
  impl_->fresh.pop_front();
  return session;
}

size_t FakeCloudServer::sessionCount() const {
  std::lock_guard lock(impl_->mu);
  return impl_->all.size();
}

struct SilentServer::Impl {
  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::vector<tcp::socket> held;  // on the I/O thread only
  std::atomic<size_t> count{0};
  std::thread thread;

  asio::awaitable<void> acceptLoop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(as_tuple(use_awaitable));
      if (ec) co_return;
      held.push_back(std::move(socket));
      ++count;
    }
  }
};

SilentServer::SilentServer() : impl_(std::make_unique<Impl>()) {
  port_ = impl_->acceptor.local_endpoint().port();
  asio::co_spawn(impl_->ioc, impl_->acceptLoop(), asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->ioc.run(); });
}

SilentServer::~SilentServer() {
  impl_->ioc.stop();
  impl_->thread.join();
}

size_t SilentServer::accepted() const { return impl_->count; }

struct ConnectProxy::Impl {
  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::vector<std::string> aliases;
  std::thread thread;
  mutable std::mutex mu;
  std::vector<std::string> targets;
  std::vector<std::string> authorizations;

  asio::awaitable<void> acceptLoop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(as_tuple(use_awaitable));
      if (ec) co_return;
      asio::co_spawn(ioc, tunnel(std::make_shared<tcp::socket>(std::move(socket))), asio::detached);
    }
  }

  static asio::awaitable<void> pipe(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to) {
    std::array<char, 16384> chunk;
    for (;;) {
      auto [readError, size] = co_await from->async_read_some(asio::buffer(chunk), as_tuple(use_awaitable));
      if (readError) break;
      auto [writeError, written] =
          co_await asio::async_write(*to, asio::buffer(chunk.data(), size), as_tuple(use_awaitable));
      (void)written;
      if (writeError) break;
    }
    boost::system::error_code ignored;
    to->shutdown(tcp::socket::shutdown_send, ignored);
  }

  asio::awaitable<void> tunnel(std::shared_ptr<tcp::socket> client) {
    beast::flat_buffer buffer;
    http::request_parser<http::empty_body> parser;
    auto [ec, size] = co_await http::async_read_header(*client, buffer, parser, as_tuple(use_awaitable));
    (void)size;
    if (ec) co_return;
    const auto& request = parser.get();
    const std::string target(request.target());
    {
      std::lock_guard lock(mu);
      targets.push_back(target);
      authorizations.push_back(std::string(request[http::field::proxy_authorization]));
    }
    const auto colon = target.rfind(':');
    std::string host = target.substr(0, colon);
    const std::string port = target.substr(colon + 1);
    if (std::find(aliases.begin(), aliases.end(), host) != aliases.end()) host = "127.0.0.1";
    if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    auto server = std::make_shared<tcp::socket>(ioc);
    tcp::resolver resolver(ioc);
    auto [resolveError, endpoints] = co_await resolver.async_resolve(host, port, as_tuple(use_awaitable));
    boost::system::error_code connectError = resolveError;
    if (!resolveError) {
      auto [error, endpoint] = co_await asio::async_connect(*server, endpoints, as_tuple(use_awaitable));
      (void)endpoint;
      connectError = error;
    }
    const std::string answer = connectError ? "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n"
                                            : "HTTP/1.1 200 Connection established\r\n\r\n";
    co_await asio::async_write(*client, asio::buffer(answer), as_tuple(use_awaitable));
    if (connectError) co_return;
    asio::co_spawn(ioc, pipe(client, server), asio::detached);
    asio::co_spawn(ioc, pipe(server, client), asio::detached);
  }
};

ConnectProxy::ConnectProxy(std::vector<std::string> aliases) : impl_(std::make_unique<Impl>()) {
  impl_->aliases = std::move(aliases);
  port_ = impl_->acceptor.local_endpoint().port();
  asio::co_spawn(impl_->ioc, impl_->acceptLoop(), asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->ioc.run(); });
}

ConnectProxy::~ConnectProxy() {
  impl_->ioc.stop();
  impl_->thread.join();
}

std::vector<std::string> ConnectProxy::targets() const {
  std::lock_guard lock(impl_->mu);
  return impl_->targets;
}

std::vector<std::string> ConnectProxy::authorizations() const {
  std::lock_guard lock(impl_->mu);
  return impl_->authorizations;
}

}  // namespace tavenly::testing
