// One io thread carries every connection: HTTP sessions answer asset requests, and a session
// whose request asks for a WebSocket at "/ipc" becomes a page of the hub. The core answers from
// its own threads; what it sends is posted to the io thread and written one frame at a time.
#include "host/testhost/server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "host/page_hub.h"
#include "host/testhost/admission.h"

namespace velkor::testhost {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t kRequestBodyLimit = 64 * 1024;
constexpr std::size_t kMessageLimit = 64 * 1024 * 1024;
// An admitted connection may wait this long for its next request (a browser keeps a few open for
// its next loads) and take this long to have an answer written.
constexpr auto kRequestTimeout = std::chrono::seconds(60);
constexpr auto kStopWait = std::chrono::seconds(3);

class Connection {
 public:
  virtual ~Connection() = default;
  virtual void close() = 0;
};

// Where the core's threads post a page's outgoing frames. It forgets the loop when the server
// stops, so a page that outlives the server (a command still holding its channel) posts nowhere.
struct Outbox {
  std::mutex mu;
  asio::io_context* ioc = nullptr;

  template <class F>
  void post(F&& f) {
    std::lock_guard lock(mu);
    if (ioc) asio::post(*ioc, std::forward<F>(f));
  }
};

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;
using BytesResponse = http::response<http::span_body<const char>>;

std::optional<std::string_view> header(const Request& req, http::field f) {
  auto it = req.find(f);
  if (it == req.end()) return std::nullopt;
  return std::string_view(it->value().data(), it->value().size());
}

// A request may carry its cookies in more than one header line.
std::optional<std::string> cookies(const Request& req) {
  std::optional<std::string> out;
  for (auto [it, end] = req.equal_range(http::field::cookie); it != end; ++it) {
    if (out) *out += "; ";
    else out.emplace();
    out->append(it->value().data(), it->value().size());
  }
  return out;
}

}  // namespace

struct Server::Impl {
  ServerOptions opts;
  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  std::uint16_t port = 0;
  std::thread thread;
  std::promise<void> finished;
  std::atomic<bool> stopped{false};
  std::shared_ptr<Outbox> outbox = std::make_shared<Outbox>();
  asio::steady_timer accept_timer{ioc};
  // Touched on the io thread only.
  std::map<const Connection*, std::weak_ptr<Connection>> connections;
  // Connections whose request is not yet admitted, oldest first.
  std::map<std::uint64_t, std::weak_ptr<Connection>> unadmitted;
  std::uint64_t next_serial = 0;
  bool accept_failing = false;

  void track(const std::shared_ptr<Connection>& c) {
    std::erase_if(connections, [](const auto& kv) { return kv.second.expired(); });
    connections.emplace(c.get(), c);
  }

  // Whoever can reach the port can open connections and say nothing; each holds a descriptor
  // until its admission time-out. Past the cap the oldest goes, so a flood of them cannot use up
  // the host's descriptors and the page with the token still gets in.
  std::uint64_t hold_unadmitted(const std::shared_ptr<Connection>& c) {
    std::erase_if(unadmitted, [](const auto& kv) { return kv.second.expired(); });
    std::uint64_t serial = next_serial++;
    unadmitted.emplace(serial, c);
    while (unadmitted.size() > std::max<std::size_t>(opts.max_unadmitted, 1)) {
      if (auto oldest = unadmitted.begin()->second.lock()) oldest->close();
      unadmitted.erase(unadmitted.begin());
    }
    return serial;
  }

  void accept();
  void pause_accepting(const beast::error_code& ec);

  template <class Body>
  void decorate(http::response<Body>& res, bool admitted) const {
    // Only a document's policy governs the page; the panel's address is read for those alone.
    const bool document = res[http::field::content_type].starts_with("text/html");
    res.set("Content-Security-Policy",
            document && opts.page_policy ? opts.page_policy() : opts.content_security_policy);
    res.set(http::field::cache_control, "no-store");
    if (admitted) res.set(http::field::set_cookie, token_cookie(opts.token));
  }
};

namespace {

class WsSession final : public Connection, public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(Server::Impl& srv, tcp::socket socket, std::string label)
      : srv_(srv), ws_(std::move(socket)), label_(std::move(label)) {}

  void run(Request req) {
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(kMessageLimit);
    // A message leaves as one frame. Split into the stream's 4 KiB frames, a 64 KiB batch of
    // terminal output reached the page as 16 pieces, and a browser takes each piece in with a
    // task of its page's thread: a flood's intake cost the page more than its parse.
    ws_.auto_fragment(false);
    auto req_ptr = std::make_shared<Request>(std::move(req));
    ws_.async_accept(*req_ptr, [self = shared_from_this(), req_ptr](beast::error_code ec) { self->on_accept(ec); });
  }

  void close() override {
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().close(ec);
  }

 private:
  struct Frame {
    // A text message's pieces leave as one buffer sequence, so an answer written as text is sent
    // from where its command wrote it.
    host::MessageText data;
    bool binary;
  };

  void on_accept(beast::error_code ec) {
    if (ec) return;
    std::weak_ptr<WsSession> weak = weak_from_this();
    auto send = [weak, outbox = srv_.outbox](host::MessageText data, bool binary) {
      outbox->post([weak, data = std::move(data), binary]() mutable {
        if (auto self = weak.lock()) self->enqueue(Frame{std::move(data), binary});
      });
    };
    // The page's backlog is what it handed over and the page has not yet taken (see ping()).
    page_ = srv_.opts.hub->open(
        label_, [send](host::MessageText text) { send(std::move(text), false); },
        [send](std::vector<std::uint8_t> bytes) {
          send(host::MessageText(std::string(bytes.begin(), bytes.end())), true);
        },
        host::Writes::Reported);
    if (srv_.opts.on_page) srv_.opts.on_page(page_);
    // Pongs come back through the read below; the first one says this client answers pings.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::pong) on_pong(payload);
    });
    ping();
    read();
  }

  void read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    if (ec) return finish();
    // Pages speak text; a binary frame from a page is a credit (see on_credit) or means nothing.
    if (ws_.got_text()) {
      std::string text = beast::buffers_to_string(buffer_.data());
      buffer_.consume(buffer_.size());
      srv_.opts.hub->receive(page_, text);
    } else {
      on_credit(beast::buffers_to_string(buffer_.data()));
      buffer_.consume(buffer_.size());
    }
    read();
  }

  // A page that reads its socket at once (on a worker's thread) answers every ping at once, so
  // pongs no longer say what it has taken; such a page credits itself: 8 bytes 0xFF, then the
  // number of messages it has taken since the upgrade as a big-endian 64-bit integer. The first
  // credit frame turns the pongs' credit off; everything written until then counts as taken.
  void on_credit(const std::string& frame) {
    if (frame.size() != 16 || frame.compare(0, 8, std::string(8, '\xff')) != 0) return;
    std::uint64_t taken = 0;
    for (std::size_t i = 8; i < 16; ++i) taken = (taken << 8) | static_cast<unsigned char>(frame[i]);
    if (!page_credits_) {
      page_credits_ = true;
      credit(written_);
      return;
    }
    while (!ends_.empty() && ends_.front().first <= taken) {
      credit(ends_.front().second);
      ends_.pop_front();
    }
  }

  void finish() {
    if (page_) {
      srv_.opts.hub->close(page_.get());
      page_.reset();
    }
    done_ = true;
    // A frame being written stays until its write ends: the write still reads from it.
    if (writing_ && !queue_.empty()) queue_.erase(std::next(queue_.begin()), queue_.end());
    else queue_.clear();
  }

  void enqueue(Frame frame) {
    if (done_) return;
    // The page's backlog counts this frame and whatever was handed over after it, not yet here.
    std::size_t backlog = page_ ? page_->backlog() : 0;
    std::size_t before = backlog > frame.data.size() ? backlog - frame.data.size() : 0;
    if (before > srv_.opts.page_queue_limit) return cut(before);
    queue_.push_back(std::move(frame));
    if (!writing_) write_next();
  }

  // A page that has stopped reading: what is sent to it waits here (terminal output does not, it
  // waits on the page's backlog marks). The connection goes rather than the host's memory; the
  // page may connect again.
  void cut(std::size_t waiting) {
    std::fprintf(stderr, "Warning: page '%s' has %zu MiB waiting unread; its connection is closed\n", label_.c_str(),
                 waiting >> 20);
    close();
    finish();
  }

  // One write at a time: the next frame leaves when the previous one is out.
  void write_next() {
    writing_ = true;
    ws_.binary(queue_.front().binary);
    const host::MessageText& m = queue_.front().data;
    std::array<asio::const_buffer, 3> pieces{asio::buffer(m.head), asio::buffer(m.body), asio::buffer(m.tail)};
    ws_.async_write(pieces, [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_write(ec); });
  }

  void on_write(beast::error_code ec) {
    writing_ = false;
    if (ec) {
      close();
      return finish();
    }
    if (!queue_.empty()) {
      written_ += queue_.front().data.size();
      queue_.pop_front();
      ++messages_;
      if (page_credits_) ends_.emplace_back(messages_, written_);
      else if (!answers_pings_) credit(written_);
      else ping();
    }
    if (!queue_.empty() && !done_) write_next();
  }

  // What the page has taken. Written bytes are not yet read: they can wait in the kernel's buffers
  // and the browser's for as long as the page spends drawing, and everything sent after them
  // (another terminal's echo) waits behind. A browser reads the socket only as its page takes
  // messages, so the pong to a ping sent after a message says the page took it; that is what the
  // page's backlog counts down. A ping follows each message (a few bytes against tens of KiB), so
  // the page is credited message by message. A client that never answers the first ping, sent at
  // the upgrade, is counted as written.
  void ping() {
    if (done_ || page_credits_ || ping_writing_ || pings_.size() >= kPingsInFlight) return;
    if (!pings_.empty() && pings_.back().second == written_) return;
    ping_writing_ = true;
    pings_.emplace_back(++ping_seq_, written_);
    ping_data_ = websocket::ping_data(std::to_string(ping_seq_));
    ws_.async_ping(ping_data_, [self = shared_from_this()](beast::error_code ec) {
      self->ping_writing_ = false;
      if (!ec && self->answers_pings_ && self->written_ > self->credited_) self->ping();
    });
  }

  void on_pong(beast::string_view payload) {
    // Pongs answer pings in order; an unsolicited or stale one credits nothing.
    auto it =
        std::find_if(pings_.begin(), pings_.end(), [&](const auto& p) { return std::to_string(p.first) == payload; });
    if (it == pings_.end() || page_credits_) return;
    answers_pings_ = true;
    credit(it->second);
    pings_.erase(pings_.begin(), std::next(it));
    if (written_ > credited_) ping();
  }

  void credit(std::size_t upto) {
    if (upto <= credited_) return;
    if (page_) page_->written(upto - credited_);
    credited_ = upto;
  }

  Server::Impl& srv_;
  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  std::string label_;
  std::shared_ptr<host::Page> page_;
  std::deque<Frame> queue_;
  bool writing_ = false;
  bool done_ = false;
  // Page backlog by pongs (see ping()): bytes written, bytes counted as taken, and the pings in
  // flight with the bytes written when each left.
  static constexpr std::size_t kPingsInFlight = 256;
  std::size_t written_ = 0;
  std::size_t credited_ = 0;
  std::deque<std::pair<std::uint64_t, std::size_t>> pings_;
  std::uint64_t ping_seq_ = 0;
  websocket::ping_data ping_data_;
  bool ping_writing_ = false;
  bool answers_pings_ = false;
  // Page backlog by the page's own credit (see on_credit): messages written, and for each one
  // written and not yet credited, its number and the bytes written with it.
  bool page_credits_ = false;
  std::uint64_t messages_ = 0;
  std::deque<std::pair<std::uint64_t, std::size_t>> ends_;
};

class HttpSession final : public Connection, public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(Server::Impl& srv, tcp::socket socket)
      : srv_(srv),
        stream_(std::move(socket)),
        admission_deadline_(std::chrono::steady_clock::now() + srv.opts.admission_timeout) {}

  void run(std::uint64_t serial) {
    serial_ = serial;
    read();
  }

  void close() override {
    beast::error_code ec;
    stream_.socket().close(ec);
  }

 private:
  void read() {
    parser_.emplace();
    parser_->body_limit(kRequestBodyLimit);
    // Until one of its requests is admitted a connection has only the time-out since its accept,
    // however many refused requests it sends.
    if (admitted_) stream_.expires_after(kRequestTimeout);
    else stream_.expires_at(admission_deadline_);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    if (ec == http::error::end_of_stream) return shutdown();
    if (ec) return;
    handle(parser_->release());
  }

  void handle(Request req) {
    auto cookie = cookies(req);
    RequestFacts facts{
        .target = std::string_view(req.target().data(), req.target().size()),
        .host = header(req, http::field::host),
        .origin = header(req, http::field::origin),
        .cookie = cookie ? std::optional<std::string_view>(*cookie) : std::nullopt,
    };
    if (auto why = refuse(facts, srv_.opts.token, srv_.port)) {
      return send(text_response(req, http::status::forbidden, *why, false));
    }
    if (!admitted_) {
      admitted_ = true;
      srv_.unadmitted.erase(serial_);
    }
    stream_.expires_after(kRequestTimeout);
    if (websocket::is_upgrade(req)) {
      if (target_path(facts.target) != "/ipc") {
        return send(text_response(req, http::status::not_found, "Not found\n", true));
      }
      auto label = query_value(facts.target, "label").value_or("main");
      stream_.expires_never();
      auto ws = std::make_shared<WsSession>(srv_, stream_.release_socket(), std::move(label));
      srv_.track(ws);
      ws->run(std::move(req));
      return;
    }
    if (req.method() != http::verb::get && req.method() != http::verb::head) {
      auto res = text_response(req, http::status::method_not_allowed, "Method not allowed\n", true);
      res.set(http::field::allow, "GET, HEAD");
      return send(std::move(res));
    }
    auto asset = srv_.opts.assets(facts.target);
    if (!asset.body) asset.body = std::make_shared<const std::string>();
    BytesResponse res{static_cast<http::status>(asset.status), req.version()};
    res.set(http::field::content_type, asset.mime);
    srv_.decorate(res, true);
    res.keep_alive(req.keep_alive());
    res.content_length(asset.body->size());
    if (req.method() == http::verb::get) res.body() = {asset.body->data(), asset.body->size()};
    send(std::move(res), asset.body);
  }

  Response text_response(const Request& req, http::status status, std::string_view text, bool admitted) {
    Response res{status, req.version()};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    srv_.decorate(res, admitted);
    res.keep_alive(req.keep_alive());
    res.body() = std::string(text);
    res.prepare_payload();
    return res;
  }

  // `keep` owns the bytes a span body points into until the write is done.
  template <class Body>
  void send(http::response<Body> res, std::shared_ptr<const std::string> keep = nullptr) {
    auto sp = std::make_shared<http::response<Body>>(std::move(res));
    http::async_write(stream_, *sp,
                      [self = shared_from_this(), sp, keep = std::move(keep)](beast::error_code ec, std::size_t) {
                        if (ec) return;
                        if (sp->need_eof()) return self->shutdown();
                        self->read();
                      });
  }

  void shutdown() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  }

  Server::Impl& srv_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::chrono::steady_clock::time_point admission_deadline_;
  std::uint64_t serial_ = 0;
  bool admitted_ = false;
};

}  // namespace

void Server::Impl::accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (!acceptor.is_open()) return;
    if (ec) return pause_accepting(ec);
    accept_failing = false;
    // Small messages (a keystroke's echo) leave at once instead of waiting for an acknowledgement,
    // and a slow page is not handed megabytes ahead of what it reads: an echo would wait
    // behind them.
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    socket.set_option(asio::socket_base::send_buffer_size(256 * 1024), ignored);
    auto session = std::make_shared<HttpSession>(*this, std::move(socket));
    track(session);
    session->run(hold_unadmitted(session));
    accept();
  });
}

// Out of descriptors, the listener stays readable and the next accept fails at once: accepting
// again straight away spins. The connection waits in the listen backlog instead and is taken
// once a descriptor is free (an unadmitted connection timed out, a page closed). No spare
// descriptor is kept for accepting and dropping it: the core's threads open files all the time
// and would take the freed slot first, and the page with the token, once taken, is served
// rather than dropped.
void Server::Impl::pause_accepting(const beast::error_code& ec) {
  if (!accept_failing) {
    accept_failing = true;
    std::fprintf(stderr, "Warning: the test host cannot accept connections (%s); trying again every %lld ms\n",
                 ec.message().c_str(), static_cast<long long>(opts.accept_pause.count()));
  }
  accept_timer.expires_after(opts.accept_pause);
  accept_timer.async_wait([this](beast::error_code wait_ec) {
    if (wait_ec || !acceptor.is_open()) return;
    accept();
  });
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() { stop(); }

Result<std::unique_ptr<Server>> Server::start(ServerOptions options) {
  if (!options.hub || !options.assets) return fail("the test host needs a page hub and an asset provider");
  auto impl = std::make_unique<Impl>();
  if (options.token.empty()) options.token = new_token();
  impl->opts = std::move(options);
  beast::error_code ec;
  tcp::endpoint where(asio::ip::make_address_v4("127.0.0.1"), 0);
  impl->acceptor.open(where.protocol(), ec);
  if (!ec) impl->acceptor.bind(where, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(fmt::format("cannot listen on 127.0.0.1: {}", ec.message()));
  impl->port = impl->acceptor.local_endpoint().port();
  impl->outbox->ioc = &impl->ioc;
  impl->accept();
  impl->thread = std::thread([p = impl.get()] {
    p->ioc.run();
    p->finished.set_value();
  });
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

std::uint16_t Server::port() const { return impl_->port; }

const std::string& Server::token() const { return impl_->opts.token; }

void Server::stop() {
  if (!impl_ || impl_->stopped.exchange(true)) return;
  auto* p = impl_.get();
  asio::post(p->ioc, [p] {
    beast::error_code ec;
    p->acceptor.close(ec);
    p->accept_timer.cancel();
    for (auto& [key, weak] : p->connections) {
      if (auto c = weak.lock()) c->close();
    }
  });
  // Closed sockets finish their reads, and each page leaves the hub; a handler that never ends
  // must not hold the process, so the loop is stopped after a while regardless.
  if (p->finished.get_future().wait_for(kStopWait) != std::future_status::ready) p->ioc.stop();
  if (p->thread.joinable()) p->thread.join();
  {
    std::lock_guard lock(p->outbox->mu);
    p->outbox->ioc = nullptr;
  }
  // No handler runs any more: the hub may go with its owner, which must not outlive the application.
  p->opts.hub.reset();
}

}  // namespace velkor::testhost
