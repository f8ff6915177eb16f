// The bridge's transport: the loopback listener, its descriptor, the accept thread with its slot
// counters, and the one-line exchange of each connection. Every exchange has one deadline for the
// whole request and one for the whole reply, so a client trickling bytes holds one of the eight
// threads for the request's deadline at most; the accept thread never waits on a client.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <span>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cp_ipc/cp_ipc.h"
#include "cp_ipc/handler.h"
#include "cp_ipc/ipc_protocol.h"
#include "db/db.h"
#include "platform/files/files.h"
#include "platform/random/random.h"
#include "text/text.h"

namespace velkor::cp_ipc {

struct Bridge {
  std::shared_ptr<db::DatabaseState> db;
  PanelAccess panel;
  Limits limits;
  std::string token;  // never logged, shown or sent: it lives here and in the descriptor only
  platform::UniqueFd listener;
  std::atomic<bool> stop{false};
  std::atomic<std::uint32_t> in_flight{0};
  std::atomic<std::uint32_t> busy_in_flight{0};
};

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kAcceptPause{100};

// Waits until `fd` is ready for `events`; false once `deadline` has passed.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

// The bytes up to and including the first line feed, up to the end of the stream, or the first
// `limit` bytes; nothing when the read fails, the deadline passes first or the bytes are not
// UTF-8.
std::optional<std::string> read_line(int fd, std::size_t limit, Clock::time_point deadline) {
  std::string line;
  char buf[8192];
  while (line.size() < limit) {
    if (!wait_ready(fd, POLLIN, deadline)) return std::nullopt;
    std::size_t want = std::min(sizeof buf, limit - line.size());
    ssize_t n = ::recv(fd, buf, want, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    if (auto* lf = static_cast<const char*>(std::memchr(buf, '\n', static_cast<std::size_t>(n)))) {
      line.append(buf, static_cast<std::size_t>(lf - buf) + 1);
      break;
    }
    line.append(buf, static_cast<std::size_t>(n));
  }
  if (!text::is_utf8(line)) return std::nullopt;
  return line;
}

void write_all(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    if (!wait_ready(fd, POLLOUT, deadline)) return;
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The request is read first (within its short deadline) so that the close does not reset a
// connection whose unread request would otherwise throw the answer away at the client.
void answer_busy(int fd, const Limits& limits) {
  (void)read_line(fd, kMaxLine + 1, Clock::now() + limits.busy_read_time);
  write_all(fd, IpcResponse::error("busy", "the bridge is busy with other requests; retry shortly").line(),
            Clock::now() + limits.busy_write_time);
}

void handle_connection(int fd, const Bridge& bridge, Clock::time_point accepted) {
  auto line = read_line(fd, kMaxLine + 1, accepted + bridge.limits.request_time);
  if (!line) return;
  IpcResponse reply;
  if (line->size() > kMaxLine) {
    reply = IpcResponse::error("bad_request", "request too large");
  } else if (auto request = parse_request(text::trim(*line))) {
    DbSecrets secrets(bridge.db);
    Handler handler(
        bridge.token, [&bridge] { return read_pandrel_connection(bridge.db.get(), bridge.panel); },
        [&bridge](const PandrelConnection& saved) -> std::unique_ptr<SiteApi> {
          return std::make_unique<HttpSite>(*saved.url, *saved.api_key, bridge.panel.execute, bridge.limits.call_limit);
        },
        secrets);
    reply = handler.dispatch(*request);
  } else {
    reply = IpcResponse::error("bad_request", "invalid JSON request");
  }
  write_all(fd, reply.line(), Clock::now() + bridge.limits.write_time);
}

// Gives a reserved slot back however the connection's work ends.
class SlotGuard {
 public:
  explicit SlotGuard(std::shared_ptr<Bridge> bridge, std::atomic<std::uint32_t>& counter)
      : bridge_(std::move(bridge)), counter_(&counter) {}
  SlotGuard(SlotGuard&& o) noexcept : bridge_(std::move(o.bridge_)), counter_(o.counter_) {}
  SlotGuard(const SlotGuard&) = delete;
  ~SlotGuard() {
    if (bridge_) counter_->fetch_sub(1);
  }

 private:
  std::shared_ptr<Bridge> bridge_;  // keeps the counter alive
  std::atomic<std::uint32_t>* counter_;
};

bool reserve_slot(std::atomic<std::uint32_t>& counter, std::uint32_t cap) {
  auto count = counter.load();
  while (count < cap) {
    if (counter.compare_exchange_weak(count, count + 1)) return true;
  }
  return false;
}

// Runs `work` on a detached thread that holds `slot` and `conn` until it ends. A thread that
// cannot be made drops that connection alone: the lambda, and with it the slot and the
// connection, went with the failed start.
template <class Work>
void detach_with(const char* name, SlotGuard slot, platform::UniqueFd conn, Work work) {
  try {
    std::thread([name, slot = std::move(slot), conn = std::move(conn), work = std::move(work)]() mutable {
      pthread_setname_np(pthread_self(), name);
      work(conn.get());
    }).detach();
  } catch (const std::system_error&) {
  }
}

void serve_connections(std::shared_ptr<Bridge> bridge) {
  pthread_setname_np(pthread_self(), "cp-ipc");
  while (true) {
    int fd = ::accept4(bridge->listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    platform::UniqueFd conn(fd);
    if (bridge->stop.load()) return;
    if (fd < 0) {
      // Out of descriptors the next accept would fail at once again: the connection waits in
      // the backlog instead of the thread spinning.
      if (errno != EINTR) std::this_thread::sleep_for(kAcceptPause);
      continue;
    }
    const auto accepted = Clock::now();
    if (reserve_slot(bridge->in_flight, kMaxInFlight)) {
      detach_with("cp-ipc-conn", SlotGuard(bridge, bridge->in_flight), std::move(conn),
                  [bridge, accepted](int c) { handle_connection(c, *bridge, accepted); });
    } else if (reserve_slot(bridge->busy_in_flight, kMaxBusyInFlight)) {
      // Off this thread: a client that trickles its request would otherwise stop all accepting.
      detach_with("cp-ipc-busy", SlotGuard(bridge, bridge->busy_in_flight), std::move(conn),
                  [bridge](int c) { answer_busy(c, bridge->limits); });
    }
    // Past both, the connection closes unanswered: a flood gets no thread.
  }
}

}  // namespace

CpIpcState::~CpIpcState() { remove_descriptor(*this); }

void remove_descriptor(CpIpcState& state) {
  if (!state.bridge_->stop.exchange(true)) {
    // Wakes the accept thread, which would otherwise wait for one more connection to see the
    // flag. The socket is only closed once the thread and this state have both let go of it,
    // so the shutdown never reaches a number reused meanwhile.
    (void)::shutdown(state.bridge_->listener.get(), SHUT_RDWR);
  }
  std::error_code ec;
  std::filesystem::remove(state.descriptor(), ec);
}

Result<std::shared_ptr<CpIpcState>> start(AppHandle app, std::filesystem::path data_dir, PanelAccess panel,
                                          Limits limits) {
  auto bridge = std::make_shared<Bridge>();
  bridge->db = app ? app.states().try_get<db::DatabaseState>() : nullptr;
  bridge->panel = std::move(panel);
  bridge->limits = limits;

  bridge->listener = platform::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!bridge->listener) return fail(fmt::format("cannot bind loopback IPC: {}", platform::os_error(errno)));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(bridge->listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(bridge->listener.get(), SOMAXCONN) != 0) {
    return fail(fmt::format("cannot bind loopback IPC: {}", platform::os_error(errno)));
  }
  socklen_t len = sizeof addr;
  if (::getsockname(bridge->listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return fail(platform::os_error(errno));
  }
  const std::uint16_t port = ntohs(addr.sin_port);

  bridge->token = platform::random_uuid_hex() + platform::random_uuid_hex();

  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) return fail(platform::os_error(ec.value()));

  Json descriptor = Json::object();
  descriptor["port"] = port;
  descriptor["token"] = bridge->token;
  descriptor["pid"] = static_cast<std::uint32_t>(::getpid());
  descriptor["version"] = 1;
  const std::string text = descriptor.dump();
  // A descriptor an earlier run left with a laxer mode must not keep it now that it holds the
  // new token.
  if (auto written = platform::replace_file(data_dir / kDescriptorFile,
                                            std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                                            0600, platform::ExistingMode::replace);
      !written) {
    return fail(written.error());
  }

  try {
    std::thread(serve_connections, bridge).detach();
  } catch (const std::system_error& e) {
    return fail(fmt::format("cannot start loopback IPC thread: {}", platform::os_error(e.code().value())));
  }
  return std::make_shared<CpIpcState>(std::move(data_dir), std::move(bridge));
}

}  // namespace velkor::cp_ipc
