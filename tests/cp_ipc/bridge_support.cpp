/*
 * Drives the bridge and a fake control panel from the test's side, over real loopback connections.
 * TestBridge starts a bridge on an in-memory database and reads the port and token from the
 * descriptor file; its calls then go through request and exchange, one connection each, which send
 * the bytes and read until the bridge closes. The fake panel is steered over HTTP through its own
 * paths under /__fake. Broken setup throws, while a failed exchange comes back as an empty or null
 * value for the test to judge.
 */
#include "cp_ipc/bridge_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "commands/http_client.h"
#include "db/db.h"
#include "lib/application.h"
#include "support/sshd_fixture.h"
#include "support/temp_dir.h"

namespace velkor::test {

namespace http = commands::http_client;

FakePanel::FakePanel() : PythonPeer(VELKOR_FAKE_PANEL) {}

void FakePanel::routes(const nlohmann::json& list) const {
  auto r = http::execute(http::HttpRequest{.url = base() + "/__fake/routes", .method = "PUT", .body = list.dump()});
  if (!r || r->status != 200) throw std::runtime_error("the fake panel took no routes");
}

nlohmann::json FakePanel::log() const {
  auto r = http::execute(http::HttpRequest{.url = base() + "/__fake/log", .method = "GET"});
  if (!r || r->status != 200) throw std::runtime_error("the fake panel gave no log");
  return nlohmann::json::parse(r->body);
}

// The result is dropped, so unlike the two methods above this one does not throw on an error
// status.
void FakePanel::clear_log() const {
  (void)http::execute(http::HttpRequest{.url = base() + "/__fake/log", .method = "DELETE"});
}

std::optional<Descriptor> read_descriptor(const std::filesystem::path& file) {
  Descriptor d;
  d.text = read_file(file);
  // With exceptions switched off, text that is not JSON gives a discarded value, which is no
  // object and ends as nullopt. A port or token of the wrong type still throws.
  auto j = nlohmann::json::parse(d.text, nullptr, false);
  if (!j.is_object() || !j.contains("port") || !j.contains("token")) return std::nullopt;
  d.port = j["port"].get<std::uint16_t>();
  d.token = j["token"].get<std::string>();
  return d;
}

// The caller owns the socket and closes it.
int connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

Exchange read_to_close(int fd, std::chrono::milliseconds wait) {
  Exchange out;
  // One deadline for the whole read: the time left is worked out anew before each poll, so a peer
  // that sends a byte now and then cannot stretch the wait.
  auto end = std::chrono::steady_clock::now() + wait;
  char buf[8192];
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return out;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return out;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // 0 is an orderly close and a negative value an error such as a reset; both count as closed.
    if (n <= 0) {
      out.closed = true;
      return out;
    }
    out.reply.append(buf, static_cast<std::size_t>(n));
  }
}

Exchange exchange(std::uint16_t port, std::string_view bytes, bool shut_write, std::chrono::milliseconds wait) {
  int fd = connect_to(port);
  if (fd < 0) return {};
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    // A bridge that stops reading early ends the sending but not the exchange, since its reply may
    // still be waiting. MSG_NOSIGNAL turns the SIGPIPE that would end the test process into an
    // error here.
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  if (shut_write) ::shutdown(fd, SHUT_WR);
  auto out = read_to_close(fd, wait);
  ::close(fd);
  return out;
}

nlohmann::ordered_json request(std::uint16_t port, const nlohmann::json& req) {
  auto got = test::exchange(port, req.dump() + "\n");
  // A reply without its final newline counts as cut off and gives null.
  if (!got.reply.ends_with('\n')) return nullptr;
  auto j = nlohmann::ordered_json::parse(got.reply, nullptr, false);
  return j.is_discarded() ? nlohmann::ordered_json() : j;
}

TestBridge::TestBridge(const std::filesystem::path& dir, cp_ipc::Limits limits)
    : shared(std::make_shared<AppShared>()) {
  shared->app_dir = dir;
  auto conn = db::open_memory_database();
  if (!conn) throw std::runtime_error(conn.error());
  shared->states.manage(std::make_shared<db::DatabaseState>(std::move(*conn)));
  auto started = cp_ipc::start(AppHandle(shared), dir, control_panel_access(), limits);
  if (!started) throw std::runtime_error(started.error());
  state = *started;
  // Needs the descriptor to be on disk when start returns; value() throws if it cannot be read.
  descriptor = read_descriptor(dir / cp_ipc::kDescriptorFile).value();
}

void TestBridge::sql(const std::string& statements) const {
  auto conn = shared->states.try_get<db::DatabaseState>()->lock();
  if (auto r = (*conn)->exec(statements); !r) throw std::runtime_error(r.error());
}

std::optional<std::string> TestBridge::setting(const std::string& key) const {
  auto conn = shared->states.try_get<db::DatabaseState>()->lock();
  auto q = (*conn)->prepare("SELECT value FROM settings WHERE key = ?1");
  q->bind(1, std::string_view(key));
  auto row = q->step();
  // A missing row and a failed step both give nullopt.
  if (!row || !*row) return std::nullopt;
  return q->column_text(0);
}

nlohmann::ordered_json TestBridge::call(nlohmann::json req) const {
  // Replaces any token already in req. A test of a wrong token goes through request directly.
  req["token"] = descriptor.token;
  return request(descriptor.port, req);
}

}  // namespace velkor::test
