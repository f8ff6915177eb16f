// A peer's desktop: whether it offers VNC or RDP, opening its VNC screen in the desktop's viewer,
// and this machine's screen sharing (Apple's Remote Management, where it exists).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bridge/app_handle.h"
#include "commands/remote_access_parts.h"
#include "platform/files/files.h"
#include "text/text.h"

namespace velkor::commands::remote_access {

void to_json(Json& j, const DesktopProbe& p) { j = Json{{"port", p.port}, {"service", p.service}, {"open", p.open}}; }

namespace {

using Clock = std::chrono::steady_clock;

// A TCP connection to `a` within `timeout`, closed at once: nothing is sent or read.
bool connects(const addrinfo& a, std::chrono::milliseconds timeout) {
  platform::UniqueFd fd(::socket(a.ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol));
  if (!fd) return false;
  if (::connect(fd.get(), a.ai_addr, a.ai_addrlen) == 0) return true;
  if (errno != EINPROGRESS) return false;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd.get(), POLLOUT, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    int err = 0;
    socklen_t len = sizeof err;
    return ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
  }
}

// The host and port go to the resolver apart, never as one "host:port" text, so an IPv6 literal
// needs no brackets.
Result<bool> port_open(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    return fail(rc == EAI_SYSTEM ? platform::os_error(errno) : std::string(::gai_strerror(rc)));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, ::freeaddrinfo);
  for (const addrinfo* a = found; a; a = a->ai_next) {
    if (connects(*a, timeout)) return true;
  }
  return false;
}

bool is_ipv6_literal(const std::string& ip) {
  in6_addr a{};
  return ::inet_pton(AF_INET6, ip.c_str(), &a) == 1;
}

}  // namespace

Result<std::vector<DesktopProbe>> ra_probe_desktop(std::string ip) {
  const Machine m = machine();
  std::vector<DesktopProbe> out;
  for (auto [port, service] : {std::pair{m.vnc_port, "vnc"}, std::pair{m.rdp_port, "rdp"}}) {
    auto open = port_open(ip, port, m.connect_timeout);
    if (!open) return fail(open.error());
    out.push_back({port, service, *open});
  }
  return out;
}

Result<std::string> ra_open_desktop(std::string ip, std::string protocol, AppHandle app) {
  if (ip.empty()) return fail("Peer IP is required");
  if (protocol == "rdp") {
    return fail("macOS has no built-in RDP client. Install 'Windows App' from the Mac App Store, then connect to " +
                ip);
  }
  // A URL's host holds an IPv6 address only in brackets; bare, its colons read as a port.
  std::string url = "vnc://" + (is_ipv6_literal(ip) ? "[" + ip + "]" : ip);
  // The viewer belongs to the desktop: it is neither waited for nor ended here.
  if (auto started = platform::process::start_detached("xdg-open", {url}); !started) {
    return fail(fmt::format("xdg-open: {}", platform::os_error(started.error())));
  }
  app.emit("ra-desktop-opened", Json(ip));
  return std::string("open vnc");
}

Result<std::string> ra_enable_desktop_sharing(std::optional<std::string> vnc_password) {
  const Machine m = machine();
  std::error_code ec;
  if (!std::filesystem::exists(m.kickstart, ec)) return fail("Remote Management agent not found on this system.");
  const std::string tool = text::shell_quote(m.kickstart.string());
  const bool with_vnc = vnc_password && !vnc_password->empty();
  std::string line;
  if (with_vnc) {
    // Without its single quotes the password cannot leave its quoted word.
    std::string pw;
    for (char c : *vnc_password) {
      if (c != '\'') pw += c;
    }
    line = fmt::format(
        "{} -activate -configure -access -on -restart -agent -privs -all && {} -configure -setVNClegacy -vncpw "
        "{} -restart -agent",
        tool, tool, text::shell_quote(pw));
  } else {
    line = fmt::format("{} -activate -configure -access -on -restart -agent -privs -all", tool);
  }
  auto r = administrator_prompt(line);
  if (!r) return fail(r.error());
  if (!r->success()) return fail(fmt::format("kickstart failed: {}", trimmed_err(*r)));
  return std::string(with_vnc ? "Screen Sharing enabled (ARD + legacy VNC)" : "Screen Sharing enabled (ARD)");
}

}  // namespace velkor::commands::remote_access
