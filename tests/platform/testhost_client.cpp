/*
 * Drives a test host from outside: it starts the program, reads the port and token from its first
 * output line, and talks to it over HTTP, WebSocket or a bare TCP connection on the loopback
 * address. No thread runs in the background; network work advances only while a call runs the
 * `io_context`, so each wait is bounded by a limit in the calling thread. `WsClient` queues whole
 * messages in `frames`, and `call` puts whatever is not its reply into `others_` for
 * `next_message`. Child processes are reaped by `wait_exit` or the destructor of `HostProcess`.
 * Settings are read straight from the database file.
 */
#include "platform/testhost_client.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>
#include <deque>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "support/poll_until.h"

namespace velkor::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

// The lambda takes `unsigned char` because `tolower` is undefined for negative values, which a
// plain `char` above 127 can have.
std::string lower(std::string s) {
  std::ranges::transform(s, s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Runs one asynchronous step to its end; the tcp_stream's expiry bounds it.
template <class Start>
beast::error_code step(asio::io_context& ioc, Start start) {
  // `start` gets a handler that takes the error and ignores further arguments, so the same
  // function serves connecting, writing, reading and the handshake.
  beast::error_code result;
  bool done = false;
  start([&](beast::error_code ec, auto&&...) {
    result = ec;
    done = true;
  });
  // Once `run` has used up its work the context counts as stopped, and a later `run` would return
  // at once without this restart.
  ioc.restart();
  ioc.run();
  if (!done) return asio::error::timed_out;
  return result;
}

tcp::endpoint loopback(std::uint16_t port) { return {asio::ip::make_address_v4("127.0.0.1"), port}; }

// Lets a test claim any Host it likes: the connection goes to the loopback address regardless, and
// only the header changes. Without one in `headers` it is the address really used.
std::string host_of(const Headers& headers, std::uint16_t port) {
  for (const auto& [k, v] : headers) {
    if (lower(k) == "host") return v;
  }
  return fmt::format("127.0.0.1:{}", port);
}

}  // namespace

Result<HttpAnswer> http_get(std::uint16_t port, const std::string& target, const Headers& headers,
                            const std::string& method) {
  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  // Every step sets its own ten seconds, so connecting, writing and reading together may take up
  // to thirty.
  stream.expires_after(10s);
  if (auto ec = step(ioc, [&](auto h) { stream.async_connect(loopback(port), h); })) return fail(ec.message());

  http::request<http::empty_body> req{http::string_to_verb(method), target, 11};
  req.set(http::field::host, host_of(headers, port));
  // `insert` keeps repeated names as separate fields, where `set` would replace the earlier one.
  // Host is left out because it is already set above and must appear once.
  for (const auto& [k, v] : headers) {
    if (lower(k) != "host") req.insert(k, v);
  }
  req.keep_alive(false);
  stream.expires_after(10s);
  if (auto ec = step(ioc, [&](auto h) { http::async_write(stream, req, h); })) return fail(ec.message());

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // Raises the parser's default limit to 64 MiB, so that large answers do not end in an error.
  parser.body_limit(64 * 1024 * 1024);
  // An answer to HEAD may announce a length but carries no body; without this the parser would
  // wait for bytes that never come.
  if (method == "HEAD") parser.skip(true);
  stream.expires_after(10s);
  if (auto ec = step(ioc, [&](auto h) { http::async_read(stream, buffer, parser, h); })) return fail(ec.message());
  auto res = parser.release();
  HttpAnswer out;
  out.status = static_cast<int>(res.result_int());
  // Field names are stored in lower case, so tests look them up that way however the host wrote
  // them.
  for (const auto& f : res) out.headers.emplace(lower(std::string(f.name_string())), std::string(f.value()));
  out.body = std::move(res.body());
  return out;
}

Result<RawConnection> RawConnection::connect(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(fmt::format("socket: {}", std::strerror(errno)));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The kernel completes a loopback handshake into the listen backlog whether or not the host
  // accepts, so this does not wait on the host.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // The text is taken before `close`, which may overwrite `errno`.
    std::string e = std::strerror(errno);
    ::close(fd);
    return fail(fmt::format("connect: {}", e));
  }
  return RawConnection(fd);
}

// The source is left with -1, so its destructor closes nothing and the descriptor has one owner.
RawConnection::RawConnection(RawConnection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), closed_(other.closed_) {}

// The descriptor held so far is closed before the new one is taken; the comparison keeps a move
// onto itself from closing the connection.
RawConnection& RawConnection::operator=(RawConnection&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    closed_ = other.closed_;
  }
  return *this;
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) ::close(fd_);
}

// True only if the kernel took all bytes in one call. `MSG_NOSIGNAL` turns writing to a closed
// connection into an error; otherwise SIGPIPE could end the test program.
bool RawConnection::send(const std::string& bytes) {
  return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Returns whatever has arrived when the text is found, the limit passes or the connection ends, so
// the caller has to check the content. Bytes that came after the text are part of the result and
// are not kept for the next call.
std::string RawConnection::read_until(const std::string& text, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::string out;
  char buf[4096];
  // Searches everything collected so far, so a text split over two reads is found too.
  while (out.find(text) == std::string::npos && !closed_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    auto n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      // Remembered in the object, so a later `closed_within` answers at once without touching the
      // socket.
      closed_ = true;
      break;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// Throws away what still arrives and waits only for the end of the connection; a reset counts as
// an end as well.
bool RawConnection::closed_within(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  while (!closed_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    // A negative timeout would make `poll` wait for ever, so a deadline that has passed becomes 0,
    // which still looks once at what is already there.
    if (::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) <= 0) return false;
    if (::recv(fd_, buf, sizeof buf, 0) <= 0) closed_ = true;
  }
  return true;
}

struct WsClient::Impl {
  // Declared before `ws`, which is built on it, and therefore destroyed after it.
  asio::io_context ioc;
  websocket::stream<beast::tcp_stream> ws{ioc};
  beast::flat_buffer buffer;
  std::deque<WsFrame> frames;
  beast::error_code read_error;
  bool reading = false;

  // Reads continuously into `frames`, so a write never has to wait for a read to be set up.
  void arm() {
    // A WebSocket stream allows one pending read at a time. After an error nothing is armed again,
    // so `read_error` keeps the reason why the connection ended.
    if (reading || read_error) return;
    reading = true;
    ws.async_read(buffer, [this](beast::error_code ec, std::size_t) {
      reading = false;
      if (ec) {
        read_error = ec;
        return;
      }
      // `got_text` describes the message just completed, so it is asked before the next read is
      // armed. Emptying the buffer afterwards keeps messages from running together.
      frames.push_back(WsFrame{!ws.got_text(), beast::buffers_to_string(buffer.data())});
      buffer.consume(buffer.size());
      arm();
    });
  }
};

WsClient::WsClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WsClient::~WsClient() { close(); }

Result<std::unique_ptr<WsClient>> WsClient::connect(std::uint16_t port, const std::string& target,
                                                    const Headers& headers) {
  auto impl = std::make_unique<Impl>();
  auto& tcp_layer = beast::get_lowest_layer(impl->ws);
  tcp_layer.expires_after(10s);
  if (auto ec = step(impl->ioc, [&](auto h) { tcp_layer.async_connect(loopback(port), h); })) {
    return fail(ec.message());
  }
  // Adds the caller's headers to the upgrade request. Host is skipped because the handshake below
  // takes it as an argument of its own.
  impl->ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
    for (const auto& [k, v] : headers) {
      if (lower(k) != "host") req.set(k, v);
    }
  }));
  websocket::response_type res;
  tcp_layer.expires_after(10s);
  auto ec = step(impl->ioc, [&](auto h) { impl->ws.async_handshake(res, host_of(headers, port), target, h); });
  // A host that refuses the upgrade answers with an ordinary HTTP status, which `res` then holds;
  // the tests can find it in the error text.
  if (ec) return fail(fmt::format("HTTP {}: {}", res.result_int(), ec.message()));
  // The expiry of the stream would otherwise strike during a later quiet phase and end the
  // connection. From here on `read` and `send` keep their own deadlines.
  tcp_layer.expires_never();
  // As a browser does: small messages (a keystroke) leave at once.
  beast::error_code ignored;
  tcp_layer.socket().set_option(tcp::no_delay(true), ignored);
  impl->ws.read_message_max(64 * 1024 * 1024);
  impl->arm();
  return std::unique_ptr<WsClient>(new WsClient(std::move(impl)));
}

void WsClient::send_text(const std::string& text) { send(text, false); }

void WsClient::send_binary(const std::string& bytes) { send(bytes, true); }

void WsClient::send(const std::string& text, bool binary) {
  impl_->ws.binary(binary);
  bool done = false;
  // `asio::buffer` only points into `text`, so the function drives the context until the write is
  // done instead of returning at once. The pending read advances in the same loop, and messages
  // that arrive meanwhile collect in `frames`.
  impl_->ws.async_write(asio::buffer(text), [&](beast::error_code, std::size_t) { done = true; });
  impl_->ioc.restart();
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done && std::chrono::steady_clock::now() < deadline) impl_->ioc.run_one_for(100ms);
}

// The limit holds for each message, not for the whole. The text tells how it ended: with "no
// message in time" or with the error of the connection.
std::pair<int, std::string> WsClient::read_until_end(std::chrono::milliseconds limit) {
  int received = 0;
  for (;;) {
    auto f = read(limit);
    if (!f) return {received, f.error()};
    ++received;
  }
}

Result<WsFrame> WsClient::read(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // The host sends small messages back to back (a reply, then an event) without TCP_NODELAY;
  // acknowledging at once keeps the second from waiting ~40 ms for our delayed ACK, which
  // would hide every other latency. Linux forgets the flag after a while, so it is set each time.
  int on = 1;
  ::setsockopt(beast::get_lowest_layer(impl_->ws).socket().native_handle(), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
  impl_->ioc.restart();
  // One round runs at most one handler, which need not be the end of a message, hence the loop.
  while (impl_->frames.empty() && !impl_->read_error && std::chrono::steady_clock::now() < deadline) {
    auto left = deadline - std::chrono::steady_clock::now();
    impl_->ioc.run_one_for(std::chrono::duration_cast<std::chrono::milliseconds>(left));
  }
  // Queued messages are handed out before an error is reported, so what arrived ahead of a close
  // is not lost.
  if (!impl_->frames.empty()) {
    auto f = std::move(impl_->frames.front());
    impl_->frames.pop_front();
    return f;
  }
  if (impl_->read_error) return fail(impl_->read_error.message());
  return fail("no message in time");
}

// Sends one command and reads until the reply with the same number comes. `kEventBound` limits the
// wait for each message, so other traffic extends the total time.
Result<Json> WsClient::call(const std::string& cmd, const Json& args) {
  std::uint64_t id = next_id_++;
  send_text(Json{{"t", "invoke"}, {"id", id}, {"cmd", cmd}, {"args", args}}.dump());
  for (;;) {
    // The reply may follow a long command (a 64 MiB body), longer still on a loaded machine.
    auto frame = read(kEventBound);
    if (!frame) return fail(frame.error());
    if (frame->binary) {
      // A channel's bytes may come before the reply of the call that made them flow.
      others_.push_back(Json{{"binary", frame->data}});
      continue;
    }
    auto m = Json::parse(frame->data);
    if (m.value("t", "") == "reply" && m.value("id", std::uint64_t{0}) == id) {
      // A reply without "ok" counts as failed; a successful one without "value" gives null.
      if (m.value("ok", false)) return m.value("value", Json(nullptr));
      return fail(m.value("error", std::string("<no error text>")));
    }
    // Events, and replies with another number, are kept in order of arrival for `next_message`.
    others_.push_back(std::move(m));
  }
}

// Messages set aside by `call` are older than anything still to be read, so they come first.
// Binary data is wrapped as an object with the key "binary", in the same form as `call` stores it.
Result<Json> WsClient::next_message(std::chrono::milliseconds limit) {
  if (!others_.empty()) {
    auto m = std::move(others_.front());
    others_.erase(others_.begin());
    return m;
  }
  auto frame = read(limit);
  if (!frame) return fail(frame.error());
  if (frame->binary) return Json{{"binary", frame->data}};
  return Json::parse(frame->data);
}

// A message that does arrive is put back at the front, so the check takes nothing from the next
// `read`. An ended connection counts as quiet too.
bool WsClient::quiet_for(std::chrono::milliseconds limit) {
  if (!others_.empty()) return false;
  auto frame = read(limit);
  if (!frame) return true;
  impl_->frames.push_front(std::move(*frame));
  return false;
}

// Drops the TCP connection without a WebSocket closing handshake. Closing cancels the pending
// read, whose handler points into `impl_`; `poll` lets it run before `impl_` is freed. The test at
// the top makes the destructor harmless after an explicit call.
void WsClient::close() {
  if (!impl_) return;
  beast::error_code ec;
  beast::get_lowest_layer(impl_->ws).socket().close(ec);
  impl_->ioc.restart();
  impl_->ioc.poll();
  impl_.reset();
}

namespace {

// Fills argv for execv; the strings must outlive the call.
std::vector<char*> argv_of(const std::string& program, const std::vector<std::string>& args,
                           std::vector<std::string>& storage) {
  // All strings are in place before the first pointer is taken, because a growing vector would
  // move them. The null at the end is what `execv` takes as the end of the list.
  storage = {program};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  return argv;
}

pid_t spawn(const std::string& program, const std::vector<std::string>& args, const std::filesystem::path& config_home,
            int& out_fd) {
  int fds[2];
  // Both ends close on exec. The copy that `dup2` makes does not inherit that flag, so the program
  // keeps only its standard output.
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  std::vector<std::string> storage;
  auto argv = argv_of(program, args, storage);
  std::string home = config_home.string();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    execv(program.c_str(), argv.data());
    // Reached only if `execv` failed. `_exit` skips the exit handlers and buffered output that the
    // child copied from the test program.
    _exit(127);
  }
  // While the parent held the writing end, reading would never see the end of the output, even
  // after the child is gone.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return -1;
  }
  out_fd = fds[0];
  return pid;
}

// Reads until `until` says stop, EOF, or the deadline.
void read_until(int fd, std::string& out, std::chrono::steady_clock::time_point deadline,
                const std::function<bool(const std::string&)>& until) {
  char buf[4096];
  while (!until(out)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd p{fd, POLLIN, 0};
    // A signal (a child of this test ending) interrupts the wait, not the reading.
    int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    auto n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// Gives the raw status of `waitpid`, to be taken apart with `WIFEXITED` and its relatives. After
// the limit the process is killed and reaped, so on success and on timeout alike the pid must not
// be used again.
Result<int> wait_exit(pid_t pid, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0) return fail("waitpid failed");
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return fail("the program did not end in time and was killed");
    }
    std::this_thread::sleep_for(20ms);
  }
}

}  // namespace

Result<std::unique_ptr<HostProcess>> HostProcess::start(const std::string& program,
                                                        const std::vector<std::string>& args,
                                                        const std::filesystem::path& config_home) {
  auto host = std::unique_ptr<HostProcess>(new HostProcess());
  host->pid_ = spawn(program, args, config_home, host->out_fd_);
  if (host->pid_ < 0) return fail("cannot start the test host");
  std::string out;
  read_until(host->out_fd_, out, std::chrono::steady_clock::now() + 30s,
             [](const std::string& s) { return s.find('\n') != std::string::npos; });
  auto nl = out.find('\n');
  if (nl == std::string::npos) {
    // Say how it ended: an exit status, 127 for a failed exec, or a signal. Its output ends a
    // moment before it can be waited for, so it gets a second; one still running is stopped.
    auto status = wait_exit(host->pid_, 1s);
    // The process has been reaped, and its number may be given to another one; the destructor must
    // not send a signal to it.
    host->pid_ = -1;
    // The empty result is tested first because `*status` exists only on success. "Still running"
    // is the case where `wait_exit` had to kill it.
    std::string how = !status                ? "still running"
                      : WIFSIGNALED(*status) ? fmt::format("ended by signal {}", WTERMSIG(*status))
                                             : fmt::format("exited with status {}", WEXITSTATUS(*status));
    return fail(fmt::format("no ready line ({}); stdout was: {}", how, out));
  }
  host->ready_ = out.substr(0, nl);
  // With exceptions off, broken JSON gives a discarded value, which is no object and so fails the
  // test below. Returning early destroys `host`, which also kills the process.
  auto j = Json::parse(host->ready_, nullptr, false);
  if (!j.is_object() || !j.contains("port") || !j.contains("token")) {
    return fail(fmt::format("bad ready line: {}", host->ready_));
  }
  host->port_ = j["port"].get<std::uint16_t>();
  host->token_ = j["token"].get<std::string>();
  return host;
}

HostProcess::~HostProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
}

// Sends the given signal and allows twenty seconds for an orderly end. The pid is forgotten
// whatever the result, so a second call reports "not running".
Result<int> HostProcess::stop(int sig) {
  if (pid_ <= 0) return fail("not running");
  kill(pid_, sig);
  auto status = wait_exit(pid_, 20s);
  pid_ = -1;
  return status;
}

Result<RunOutput> run_program(const std::string& program, const std::vector<std::string>& args,
                              const std::filesystem::path& config_home, std::chrono::milliseconds limit) {
  int fd = -1;
  pid_t pid = spawn(program, args, config_home, fd);
  if (pid < 0) return fail("cannot start the program");
  RunOutput out;
  // The condition never says stop, so reading goes on to the end of the output or the limit.
  // Emptying the pipe before waiting matters: a program that fills it would block and never exit.
  read_until(fd, out.out, std::chrono::steady_clock::now() + limit, [](const std::string&) { return false; });
  close(fd);
  auto status = wait_exit(pid, 5s);
  if (!status) return fail(status.error());
  out.status = *status;
  return out;
}

// Tells three outcomes apart: an error, no such key (an empty optional inside a success), and the
// value.
Result<std::optional<std::string>> read_setting_row(const std::filesystem::path& db_file, const std::string& key) {
  sqlite3* db = nullptr;
  // Opened read-only, so a missing file is an error and is not created.
  if (sqlite3_open_v2(db_file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite usually leaves a handle even when opening fails, and it has to be closed; the handle
    // is null only if memory ran out.
    std::string e = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return fail(e);
  }
  sqlite3_stmt* st = nullptr;
  std::optional<std::string> value;
  std::string error;
  if (sqlite3_prepare_v2(db, "SELECT value FROM settings WHERE key = ?1", -1, &st, nullptr) != SQLITE_OK) {
    error = sqlite3_errmsg(db);
  } else {
    sqlite3_bind_text(st, 1, key.c_str(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    int rc = sqlite3_step(st);
    // Copied into the string at once, since the pointer from SQLite is valid only until the
    // statement is finalized.
    if (rc == SQLITE_ROW) value = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    else if (rc != SQLITE_DONE) error = sqlite3_errmsg(db);
  }
  // The statement goes first because `sqlite3_close` refuses while one is open. Error texts were
  // copied before, as they belong to the connection.
  sqlite3_finalize(st);
  sqlite3_close(db);
  if (!error.empty()) return fail(error);
  return value;
}

}  // namespace velkor::test
