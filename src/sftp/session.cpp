// Opening one session: TCP with a deadline, the handshake, trust of the host key, the login.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <libssh2.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "platform/files/files.h"
#include "sftp/errors.h"
#include "sftp/open.h"
#include "sftp/sftp.h"
#include "ssh/known_hosts.h"

namespace velkor::sftp {

namespace {

using Clock = std::chrono::steady_clock;

std::string os_error(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

void set_timeout(int fd, int option, std::chrono::milliseconds t) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(t.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((t.count() % 1000) * 1000);
  (void)::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// One attempt at one address, within what is left of the deadline. Answers the socket or errno.
std::expected<platform::UniqueFd, int> connect_one(const addrinfo& a, Clock::time_point deadline) {
  platform::UniqueFd fd(::socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a.ai_protocol));
  if (!fd) return std::unexpected(errno);
  if (::connect(fd.get(), a.ai_addr, a.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return std::unexpected(errno);
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::unexpected(ETIMEDOUT);
      pollfd p{fd.get(), POLLOUT, 0};
      int n = ::poll(&p, 1, static_cast<int>(left));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(errno);
      if (n == 0) return std::unexpected(ETIMEDOUT);
      break;
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return std::unexpected(errno);
    if (err != 0) return std::unexpected(err);
  }
  int flags = ::fcntl(fd.get(), F_GETFL);
  (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

}  // namespace

// Address literals are used as they are; names go through the system resolver and each address
// is tried in turn, all within one deadline.
Result<platform::UniqueFd> connect_tcp(const Target& t, const Timeouts& timeouts) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string service = std::to_string(t.port);
  if (int rc = ::getaddrinfo(t.host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    return fail(fmt::format("Failed to connect: {}", rc == EAI_SYSTEM ? os_error(errno) : ::gai_strerror(rc)));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, ::freeaddrinfo);
  auto deadline = Clock::now() + timeouts.connect;
  int last = ETIMEDOUT;
  for (const addrinfo* a = found; a; a = a->ai_next) {
    auto fd = connect_one(*a, deadline);
    if (fd) {
      set_timeout(fd->get(), SO_RCVTIMEO, timeouts.socket);
      set_timeout(fd->get(), SO_SNDTIMEO, timeouts.socket);
      int one = 1;
      (void)::setsockopt(fd->get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return std::move(*fd);
    }
    last = fd.error();
    if (last == ETIMEDOUT && Clock::now() >= deadline) break;
  }
  return fail(fmt::format("Failed to connect: {}", os_error(last)));
}

// ---- host-key trust --------------------------------------------------------------------------

namespace {

struct KeyKind {
  int hostkey_type;    // LIBSSH2_HOSTKEY_TYPE_*
  int knownhost_mask;  // LIBSSH2_KNOWNHOST_KEY_*
  const char* name;    // the method and known-hosts name
};
constexpr KeyKind kKinds[] = {
    {LIBSSH2_HOSTKEY_TYPE_ED25519, LIBSSH2_KNOWNHOST_KEY_ED25519, "ssh-ed25519"},
    {LIBSSH2_HOSTKEY_TYPE_ECDSA_256, LIBSSH2_KNOWNHOST_KEY_ECDSA_256, "ecdsa-sha2-nistp256"},
    {LIBSSH2_HOSTKEY_TYPE_ECDSA_384, LIBSSH2_KNOWNHOST_KEY_ECDSA_384, "ecdsa-sha2-nistp384"},
    {LIBSSH2_HOSTKEY_TYPE_ECDSA_521, LIBSSH2_KNOWNHOST_KEY_ECDSA_521, "ecdsa-sha2-nistp521"},
    {LIBSSH2_HOSTKEY_TYPE_RSA, LIBSSH2_KNOWNHOST_KEY_SSHRSA, "ssh-rsa"},
    {LIBSSH2_HOSTKEY_TYPE_DSS, LIBSSH2_KNOWNHOST_KEY_SSHDSS, "ssh-dss"},
};

std::string mismatch_text(const Target& t) {
  return fmt::format(
      "SSH host key mismatch for {}:{}: the server's host key differs from the one known in {}. If the server "
      "was rebuilt, reset trust in Edit SSH Connection.",
      t.host, t.port, ssh::known_hosts::path().string());
}

std::string unusable_text(const Target& t, std::string_view why) {
  return fmt::format("Cannot check the host key of {}:{}: {}", t.host, t.port, why);
}

// The host-key methods to offer: the types already trusted for this host and port first, so a
// server that has one of them shows it, then the library's others.
Result<std::string> hostkey_preference(LIBSSH2_SESSION* s, const std::vector<std::string>& recorded) {
  const char** algs = nullptr;
  int n = libssh2_session_supported_algs(s, LIBSSH2_METHOD_HOSTKEY, &algs);
  if (n <= 0) return fail(last_error(s));
  std::vector<std::string> order;
  for (const auto& r : recorded) {
    for (int i = 0; i < n; ++i) {
      if (r == algs[i] && std::find(order.begin(), order.end(), r) == order.end()) order.push_back(r);
    }
  }
  for (int i = 0; i < n; ++i) {
    if (std::find(order.begin(), order.end(), algs[i]) == order.end()) order.emplace_back(algs[i]);
  }
  libssh2_free(s, algs);
  std::string joined;
  for (const auto& o : order) joined += (joined.empty() ? "" : ",") + o;
  return joined;
}

// The file must exist to be trusted or written: a missing one is created private. Opening it for
// appending also proves it can take the line a new host needs.
Result<platform::UniqueFd> open_trust_file(const Target& t) {
  auto file = ssh::known_hosts::path();
  platform::make_private_dir(file.parent_path());
  platform::UniqueFd fd(::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600));
  if (!fd) return fail(unusable_text(t, fmt::format("{}: {}", file.string(), os_error(errno))));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return fail(unusable_text(t, fmt::format("{} is not a regular file", file.string())));
  }
  return fd;
}

}  // namespace

Result<void> check_host_key(LIBSSH2_SESSION* s, const Target& t, int trust_fd, const char* key, std::size_t key_len,
                            int type) {
  const KeyKind* kind = nullptr;
  for (const auto& k : kKinds) {
    if (k.hostkey_type == type) kind = &k;
  }
  if (!kind) return fail(unusable_text(t, "the server's host key is of an unknown type"));

  auto file = ssh::known_hosts::path();
  std::unique_ptr<LIBSSH2_KNOWNHOSTS, decltype(&libssh2_knownhost_free)> hosts(libssh2_knownhost_init(s),
                                                                               libssh2_knownhost_free);
  if (!hosts) return fail(unusable_text(t, last_error(s)));
  if (libssh2_knownhost_readfile(hosts.get(), file.c_str(), LIBSSH2_KNOWNHOST_FILE_OPENSSH) < 0) {
    return fail(unusable_text(t, fmt::format("{} cannot be read: {}", file.string(), last_error(s))));
  }
  // The name as the file writes it, checked as it is: libssh2 would also try the bare host for a
  // port other than 22, trusting port 22's key for every port.
  const std::string name = ssh::known_hosts::host_pattern(t.host, t.port);
  const int base = LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW;
  int same_type =
      libssh2_knownhost_checkp(hosts.get(), name.c_str(), -1, key, key_len, base | kind->knownhost_mask, nullptr);
  if (same_type == LIBSSH2_KNOWNHOST_CHECK_MATCH) return {};
  if (same_type == LIBSSH2_KNOWNHOST_CHECK_FAILURE) return fail(unusable_text(t, last_error(s)));
  if (same_type == LIBSSH2_KNOWNHOST_CHECK_MISMATCH) return fail(mismatch_text(t));
  // Nothing of this type: trusted only when nothing of any type is known, or an impostor could
  // show a type the real server never offered.
  int any_type = libssh2_knownhost_checkp(hosts.get(), name.c_str(), -1, key, key_len, base, nullptr);
  if (any_type == LIBSSH2_KNOWNHOST_CHECK_FAILURE) return fail(unusable_text(t, last_error(s)));
  if (any_type != LIBSSH2_KNOWNHOST_CHECK_NOTFOUND) return fail(mismatch_text(t));

  libssh2_knownhost* added = nullptr;
  if (libssh2_knownhost_addc(hosts.get(), name.c_str(), nullptr, key, key_len, nullptr, 0, base | kind->knownhost_mask,
                             &added) != 0) {
    return fail(unusable_text(t, last_error(s)));
  }
  std::string line(4096, '\0');
  size_t line_len = 0;
  if (libssh2_knownhost_writeline(hosts.get(), added, line.data(), line.size(), &line_len,
                                  LIBSSH2_KNOWNHOST_FILE_OPENSSH) != 0) {
    return fail(unusable_text(t, last_error(s)));
  }
  line.resize(line_len);
  // A file whose last line lacks its end would swallow ours.
  struct stat st {};
  if (::fstat(trust_fd, &st) == 0 && st.st_size > 0) {
    char last = '\n';
    if (::pread(trust_fd, &last, 1, st.st_size - 1) == 1 && last != '\n') line.insert(line.begin(), '\n');
  }
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = ::write(trust_fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(unusable_text(t, fmt::format("{} cannot be written: {}", file.string(), os_error(errno))));
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<Trust> prepare_trust(const Target& t) {
  auto file = open_trust_file(t);
  if (!file) return fail(file.error());
  auto recorded = ssh::known_hosts::key_types(ssh::known_hosts::path(), t.host, t.port);
  if (!recorded) return fail(unusable_text(t, recorded.error()));
  return Trust{std::move(*file), std::move(*recorded)};
}

void init_libssh2() {
  static std::once_flag init;
  std::call_once(init, [] { libssh2_init(0); });
}

namespace {

Result<void> authenticate(LIBSSH2_SESSION* s, const Target& t) {
  if (t.key_path) {
    if (libssh2_userauth_publickey_fromfile_ex(s, t.username.data(), static_cast<unsigned>(t.username.size()), nullptr,
                                               t.key_path->c_str(), nullptr) != 0) {
      return fail(fmt::format("Key auth failed: {}", last_error(s)));
    }
  } else if (t.password) {
    if (libssh2_userauth_password_ex(s, t.username.data(), static_cast<unsigned>(t.username.size()), t.password->data(),
                                     static_cast<unsigned>(t.password->size()), nullptr) != 0) {
      return fail(fmt::format("Password auth failed: {}", last_error(s)));
    }
  } else {
    return fail("No authentication method provided");
  }
  if (!libssh2_userauth_authenticated(s)) return fail("Authentication failed");
  return {};
}

}  // namespace

std::string session_key(std::string_view username, std::string_view host, std::uint16_t port) {
  return fmt::format("{}@{}:{}", username, host, port);
}

Session::Session(LIBSSH2_SESSION* session, int socket, std::chrono::milliseconds timeout)
    : session_(session), socket_(socket), timeout_(timeout) {}

void Session::set_call_timeout(std::chrono::milliseconds timeout) {
  timeout_ = timeout;
  libssh2_session_set_timeout(session_, static_cast<long>(timeout.count()));
}

void Session::set_keepalive(std::chrono::seconds interval, int count) {
  const int secs = static_cast<int>(std::max<std::int64_t>(interval.count(), 1));
  const int probes = std::max(count, 1);
  int on = 1;
  (void)::setsockopt(socket_, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  (void)::setsockopt(socket_, IPPROTO_TCP, TCP_KEEPIDLE, &secs, sizeof secs);
  (void)::setsockopt(socket_, IPPROTO_TCP, TCP_KEEPINTVL, &secs, sizeof secs);
  (void)::setsockopt(socket_, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
  // The SSH keep-alive is data the peer must acknowledge: unacknowledged that long, the link is
  // taken for dead, where the system's retransmissions would wait a quarter of an hour.
  unsigned user_timeout = static_cast<unsigned>(secs) * static_cast<unsigned>(probes) * 1000u;
  (void)::setsockopt(socket_, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout, sizeof user_timeout);
  // No reply asked: the acknowledgement of TCP is what counts, and a reply nobody reads would
  // lie in the session's queue.
  libssh2_keepalive_config(session_, 0, static_cast<unsigned>(secs));
}

Session::~Session() {
  if (session_) libssh2_session_free(session_);
  if (socket_ >= 0) ::close(socket_);
}

Result<SessionHandle> open_session(const Target& t, const Timeouts& timeouts) {
  init_libssh2();

  auto fd = connect_tcp(t, timeouts);
  if (!fd) return fail(fd.error());
  LIBSSH2_SESSION* raw = libssh2_session_init_ex(nullptr, nullptr, nullptr, nullptr);
  if (!raw) return fail("Failed to create session: libssh2_session_init_ex answered nothing");
  auto session = std::make_shared<Session>(raw, fd->release(), timeouts.session);
  libssh2_session_set_blocking(raw, 1);
  libssh2_session_set_timeout(raw, static_cast<long>(timeouts.session.count()));

  // The trust file is opened (created when missing) before anything goes on the wire, so an
  // unusable file fails closed without a word to the server.
  auto trust = prepare_trust(t);
  if (!trust) return fail(trust.error());
  if (!trust->recorded.empty()) {
    auto pref = hostkey_preference(raw, trust->recorded);
    if (!pref) return fail(unusable_text(t, pref.error()));
    if (libssh2_session_method_pref(raw, LIBSSH2_METHOD_HOSTKEY, pref->c_str()) != 0) {
      return fail(unusable_text(t, last_error(raw)));
    }
  }

  if (libssh2_session_handshake(raw, session->socket()) != 0) {
    return fail(fmt::format("SSH handshake failed: {}", last_error(raw)));
  }
  size_t key_len = 0;
  int type = 0;
  const char* key = libssh2_session_hostkey(raw, &key_len, &type);
  if (!key) return fail(unusable_text(t, last_error(raw)));
  if (auto r = check_host_key(raw, t, trust->file.get(), key, key_len, type); !r) return fail(r.error());
  if (auto r = authenticate(raw, t); !r) return fail(r.error());
  return session;
}

}  // namespace velkor::sftp
