// Large reads over libssh: a connection opened by the libssh2 sessions' road (the same TCP
// connection, known-hosts check and credentials), and one command whose standard output is read
// in growing blocks straight onto the end of its text, or handed on a piece at a time.
#include <unistd.h>

#include <libssh/libssh.h>
#include <libssh2.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "sftp/bulk.h"
#include "sftp/errors.h"
#include "sftp/open.h"
#include "sftp/sftp.h"
#include "text/base64.h"

namespace velkor::sftp {

// The session owns the socket from the moment it is handed over: freeing it closes both,
// without a disconnect message, as a libssh2 session is dropped.
class BulkConnection {
 public:
  BulkConnection(ssh_session session, std::chrono::milliseconds timeout) : session_(session), timeout_(timeout) {}
  ~BulkConnection() { ssh_free(session_); }
  BulkConnection(const BulkConnection&) = delete;
  BulkConnection& operator=(const BulkConnection&) = delete;
  ssh_session raw() const { return session_; }
  std::chrono::milliseconds timeout() const { return timeout_; }

 private:
  ssh_session session_;
  std::chrono::milliseconds timeout_;
};

namespace {

// Fast on machines with AES instructions, which OpenSSH offers first of its own accord; the
// others as OpenSSH 9 accepts them.
constexpr const char* kCiphers =
    "aes128-gcm@openssh.com,aes256-gcm@openssh.com,chacha20-poly1305@openssh.com,aes128-ctr,aes256-ctr";

// Host-key methods as libssh names them, the types the file records for the host first (an RSA
// key signs with SHA-2), so the server shows a key the check can match.
std::string hostkey_methods(const std::vector<std::string>& recorded) {
  std::vector<std::string> order;
  auto add = [&](const std::string& m) {
    if (std::find(order.begin(), order.end(), m) == order.end()) order.push_back(m);
  };
  for (const auto& r : recorded) {
    if (r == "ssh-rsa") {
      add("rsa-sha2-512");
      add("rsa-sha2-256");
    } else if (r == "ssh-ed25519" || r.starts_with("ecdsa-sha2-nistp")) {
      add(r);
    }
  }
  for (const char* m : {"ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp521",
                        "rsa-sha2-512", "rsa-sha2-256"}) {
    add(m);
  }
  std::string joined;
  for (const auto& m : order) joined += (joined.empty() ? "" : ",") + m;
  return joined;
}

// libssh2's name of a libssh key type, for the one check both share; 0 for a type it lacks.
int libssh2_type(ssh_keytypes_e type) {
  switch (type) {
    case SSH_KEYTYPE_ED25519: return LIBSSH2_HOSTKEY_TYPE_ED25519;
    case SSH_KEYTYPE_ECDSA_P256: return LIBSSH2_HOSTKEY_TYPE_ECDSA_256;
    case SSH_KEYTYPE_ECDSA_P384: return LIBSSH2_HOSTKEY_TYPE_ECDSA_384;
    case SSH_KEYTYPE_ECDSA_P521: return LIBSSH2_HOSTKEY_TYPE_ECDSA_521;
    case SSH_KEYTYPE_RSA: return LIBSSH2_HOSTKEY_TYPE_RSA;
    case SSH_KEYTYPE_DSS: return LIBSSH2_HOSTKEY_TYPE_DSS;
    default: return 0;
  }
}

std::string error_of(ssh_session s) { return ssh_get_error(s); }

Result<void> check_server_key(ssh_session s, const Target& t, int trust_fd) {
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(s, &key) != SSH_OK) return fail(fmt::format("SSH handshake failed: {}", error_of(s)));
  std::unique_ptr<ssh_key_struct, decltype(&ssh_key_free)> owned_key(key, ssh_key_free);
  // The key's wire form, which libssh gives only in base64.
  char* b64 = nullptr;
  std::optional<std::vector<std::uint8_t>> blob;
  if (ssh_pki_export_pubkey_base64(key, &b64) == SSH_OK && b64) {
    blob = text::base64_decode(b64);
    ssh_string_free_char(b64);
  }
  if (!blob) return fail("SSH handshake failed: the server's host key cannot be read");
  init_libssh2();
  // libssh2's known-hosts reading, on a session that never connects: the very check the
  // sessions make.
  std::unique_ptr<LIBSSH2_SESSION, void (*)(LIBSSH2_SESSION*)> scratch(
      libssh2_session_init_ex(nullptr, nullptr, nullptr, nullptr), [](LIBSSH2_SESSION* p) {
        if (p) libssh2_session_free(p);
      });
  if (!scratch) return fail(fmt::format("Failed to create session: {}", "libssh2_session_init_ex answered nothing"));
  return check_host_key(scratch.get(), t, trust_fd, reinterpret_cast<const char*>(blob->data()), blob->size(),
                        libssh2_type(ssh_key_type(key)));
}

Result<void> authenticate(ssh_session s, const Target& t) {
  if (t.key_path) {
    ssh_key key = nullptr;
    if (ssh_pki_import_privkey_file(t.key_path->c_str(), nullptr, nullptr, nullptr, &key) != SSH_OK) {
      return fail(fmt::format("Key auth failed: cannot read the key {}", *t.key_path));
    }
    std::unique_ptr<ssh_key_struct, decltype(&ssh_key_free)> owned(key, ssh_key_free);
    int rc = ssh_userauth_publickey(s, nullptr, key);
    if (rc == SSH_AUTH_ERROR) return fail(fmt::format("Key auth failed: {}", error_of(s)));
    if (rc != SSH_AUTH_SUCCESS) return fail("Key auth failed: the server refused the key");
  } else if (t.password) {
    int rc = ssh_userauth_password(s, nullptr, t.password->c_str());
    if (rc == SSH_AUTH_ERROR) return fail(fmt::format("Password auth failed: {}", error_of(s)));
    if (rc != SSH_AUTH_SUCCESS) return fail("Password auth failed: the server refused the password");
  } else {
    return fail("No authentication method provided");
  }
  return {};
}

constexpr std::size_t kPieceSize = 256u << 10;

// Output handed on in pieces goes to their consumer on a thread of its own, so that the reading
// thread does nothing but take packets from libssh (receive, decrypt, copy out), as ssh's master
// decrypts while its client writes: on one thread the consumer's work (a file's UTF-8 check and
// JSON string) came on top of libssh's and held the read near 285 MB/s. Blocks of kPieceSize
// bytes, at most kBlocks of them, go round between the two: the reader fills one (several reads,
// each taking what libssh holds) and hands it on once it is nearly full, then waits for a free
// one, so the output in flight never passes 2 MiB. Output that never fills a block (most
// commands) is handed on from the reading thread at the end, with no thread started.
class PieceRelay {
 public:
  explicit PieceRelay(const OutputPieces& pieces) : pieces_(pieces) { blocks_.emplace_back(kPieceSize, '\0'); }
  PieceRelay(const PieceRelay&) = delete;
  PieceRelay& operator=(const PieceRelay&) = delete;
  ~PieceRelay() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    wake_.notify_all();
    if (consumer_.joinable()) consumer_.join();
  }

  // Where the next read goes: the rest of the block being filled.
  std::span<char> space() { return {blocks_[filling_].data() + used_, kPieceSize - used_}; }
  // `n` bytes read into space(); a nearly full block is handed on.
  void filled(std::size_t n) {
    used_ += n;
    if (kPieceSize - used_ >= kReadAtLeast) return;
    hand_on();
  }
  // True once the consumer has thrown: the read stops, and finish() throws it here.
  bool broken() {
    std::lock_guard lock(mutex_);
    return error_ != nullptr;
  }
  // Hands on what is left and waits until the consumer has taken every piece; throws what the
  // consumer threw.
  void finish() {
    if (!consumer_.joinable()) {
      // No block was handed on, or no thread could be started: the rest goes from here.
      if (used_ > 0) pieces_(std::string_view(blocks_[filling_].data(), used_));
      used_ = 0;
      return;
    }
    if (used_ > 0) hand_on();
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    wake_.notify_all();
    consumer_.join();
    if (error_) std::rethrow_exception(error_);
  }

 private:
  // A read asks for what fits in the block; libssh answers what it holds (a packet carries at
  // most 32 KiB), so a block with less room than this is as good as full.
  static constexpr std::size_t kReadAtLeast = 64u << 10;
  static constexpr std::size_t kBlocks = 8;

  struct Ready {
    std::size_t block;
    std::size_t size;
  };

  void hand_on() {
    const std::size_t size = std::exchange(used_, 0);
    if (alone_) {
      pieces_(std::string_view(blocks_[filling_].data(), size));
      return;
    }
    std::unique_lock lock(mutex_);
    // Once the consumer has failed nothing reads the blocks: the read is thrown away until the
    // reading loop sees broken().
    if (error_) return;
    if (!consumer_.joinable()) {
      try {
        consumer_ = std::thread([this] { consume(); });
      } catch (const std::system_error&) {
        // No thread to be had: the pieces are handed on here, as they come.
        alone_ = true;
        lock.unlock();
        pieces_(std::string_view(blocks_[filling_].data(), size));
        return;
      }
    }
    ready_.push_back({filling_, size});
    wake_.notify_all();
    if (free_.empty() && blocks_.size() < kBlocks) {
      blocks_.emplace_back(kPieceSize, '\0');
      filling_ = blocks_.size() - 1;
      return;
    }
    wake_.wait(lock, [&] { return !free_.empty() || error_ != nullptr; });
    if (error_) return;
    filling_ = free_.back();
    free_.pop_back();
  }

  void consume() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return !ready_.empty() || closed_; });
      if (ready_.empty()) return;
      const Ready next = ready_.front();
      ready_.pop_front();
      const char* data = blocks_[next.block].data();
      lock.unlock();
      try {
        pieces_(std::string_view(data, next.size));
      } catch (...) {
        lock.lock();
        error_ = std::current_exception();
        ready_.clear();
        wake_.notify_all();
        return;
      }
      lock.lock();
      free_.push_back(next.block);
      wake_.notify_all();
    }
  }

  const OutputPieces& pieces_;
  std::mutex mutex_;
  std::condition_variable wake_;
  // A deque: a block added (under the lock) moves none of the others.
  std::deque<std::string> blocks_;
  std::deque<Ready> ready_;
  std::vector<std::size_t> free_;
  std::size_t filling_ = 0, used_ = 0;
  bool closed_ = false;
  bool alone_ = false;  // no thread could be started
  std::exception_ptr error_;
  std::thread consumer_;
};

std::unexpected<ExecFailure> stop(ExecStage stage, std::string text, std::string reason) {
  return std::unexpected(ExecFailure{stage, false, std::move(text), std::move(reason)});
}

// One read of standard output onto the end of `into`, in a block that grows with the output
// (64 KiB to 4 MiB) and never asks for more than one byte past `max_output`: as run_exec reads
// on libssh2, the string doubling its capacity when it moves, so while it moves the old and the
// new buffer hold twice what was read, never more.
int read_block(ssh_channel channel, std::string& into, std::size_t max_output, int timeout_ms) {
  constexpr std::size_t kMinBlock = 64u << 10, kMaxBlock = 4u << 20;
  const std::size_t have = into.size();
  const std::size_t block = std::min(std::clamp(have, kMinBlock, kMaxBlock), max_output - have + 1);
  int got = 0;
  // The size asked for, not the one handed to the operation (g++ 12 hands the new capacity).
  into.resize_and_overwrite(have + block, [&](char* p, std::size_t) {
    got = ssh_channel_read_timeout(channel, p + have, static_cast<std::uint32_t>(block), 0, timeout_ms);
    return have + static_cast<std::size_t>(std::max(got, 0));
  });
  return got;
}

// Takes what standard error holds without waiting. What a command writes there waits in the
// channel, already counted against the window: small for the commands read this way, and capped
// like the output. An empty failure text: the session's error.
Result<void> drain_errors(ssh_channel channel, std::string& err, std::size_t max_output) {
  char buf[32 * 1024];
  for (;;) {
    int n = ssh_channel_read_nonblocking(channel, buf, sizeof buf, 1);
    if (n == SSH_ERROR) return fail(std::string());
    if (n <= 0) return {};
    if (err.size() + static_cast<std::size_t>(n) > max_output)
      return fail(fmt::format("more than {} bytes", max_output));
    err.append(buf, static_cast<std::size_t>(n));
  }
}

std::expected<ExecOutput, ExecFailure> run_bulk(BulkConnection& connection, std::string_view command_line,
                                                std::size_t max_output, const OutputPieces& pieces) {
  ssh_session s = connection.raw();
  const int timeout_ms = static_cast<int>(connection.timeout().count());
  std::unique_ptr<ssh_channel_struct, decltype(&ssh_channel_free)> channel(ssh_channel_new(s), ssh_channel_free);
  if (!channel || ssh_channel_open_session(channel.get()) != SSH_OK) {
    auto e = error_of(s);
    return stop(ExecStage::Start, fmt::format("Channel open failed: {}", e), e);
  }
  const std::string line(command_line);
  if (ssh_channel_request_exec(channel.get(), line.c_str()) != SSH_OK) {
    auto e = error_of(s);
    return stop(ExecStage::Start, fmt::format("Exec failed: {}", e), e);
  }
  (void)ssh_channel_send_eof(channel.get());

  ExecOutput out;
  std::string failed;
  // Handed on in pieces, output is read into the relay's blocks, which its consumer takes on a
  // thread of its own.
  std::optional<PieceRelay> relay;
  if (pieces) relay.emplace(pieces);
  std::size_t total = 0;
  auto read_some = [&]() -> int {
    if (!relay) {
      int n = read_block(channel.get(), out.out, max_output, timeout_ms);
      total = out.out.size();
      return n;
    }
    const auto space = relay->space();
    const auto ask = static_cast<std::uint32_t>(std::min(space.size(), max_output - total + 1));
    int n = ssh_channel_read_timeout(channel.get(), space.data(), ask, 0, timeout_ms);
    if (n > 0) {
      total += static_cast<std::size_t>(n);
      if (total <= max_output) relay->filled(static_cast<std::size_t>(n));
    }
    return n;
  };
  auto idle_since = std::chrono::steady_clock::now();
  for (;;) {
    if (total > max_output) {
      failed = fmt::format("more than {} bytes", max_output);
      break;
    }
    if (relay && relay->broken()) break;
    int n = read_some();
    if (n == SSH_AGAIN) {
      failed = fmt::format("no data for {} ms", timeout_ms);
      break;
    }
    if (n < 0) {
      failed = error_of(s);
      break;
    }
    if (n > 0) {
      idle_since = std::chrono::steady_clock::now();
      continue;
    }
    // The end of standard output, or a wait that ran out: libssh tells its end only once
    // standard error is empty too.
    if (auto drained = drain_errors(channel.get(), out.err, max_output); !drained) {
      failed = drained.error().empty() ? error_of(s) : drained.error();
      break;
    }
    if (ssh_channel_is_eof(channel.get()) || ssh_channel_is_closed(channel.get())) break;
    // Nothing read and no end: only the clock tells a stalled channel from a slow one.
    if (std::chrono::steady_clock::now() - idle_since > connection.timeout()) {
      failed = fmt::format("no data for {} ms", timeout_ms);
      break;
    }
  }
  // Every piece read is handed on before the command answers, and what the consumer threw is
  // thrown here.
  if (relay) relay->finish();
  if (!failed.empty()) {
    auto failure = stop(ExecStage::Output, fmt::format("Failed to read command output: {}", failed), failed);
    failure.error().partial = std::move(out);
    return failure;
  }
  out.exit_status = ssh_channel_get_exit_status(channel.get());
  (void)ssh_channel_close(channel.get());
  return out;
}

}  // namespace

Result<std::shared_ptr<BulkConnection>> open_bulk(const Target& t, const Timeouts& timeouts) {
  auto fd = connect_tcp(t, timeouts);
  if (!fd) return fail(fd.error());
  auto trust = prepare_trust(t);
  if (!trust) return fail(trust.error());
  ssh_session raw = ssh_new();
  if (!raw) return fail("Failed to create session: ssh_new answered nothing");
  int socket = fd->release();
  auto connection = std::make_shared<BulkConnection>(raw, timeouts.session);
  if (ssh_options_set(raw, SSH_OPTIONS_FD, &socket) != SSH_OK) {
    ::close(socket);
    return fail(fmt::format("Failed to create session: {}", error_of(raw)));
  }
  unsigned port = t.port;
  int on = 1;
  bool no = false;
  long seconds = static_cast<long>(timeouts.session.count() / 1000);
  long micros = static_cast<long>(timeouts.session.count() % 1000 * 1000);
  const std::string methods = hostkey_methods(trust->recorded);
  ssh_options_set(raw, SSH_OPTIONS_HOST, t.host.c_str());
  ssh_options_set(raw, SSH_OPTIONS_PORT, &port);
  ssh_options_set(raw, SSH_OPTIONS_USER, t.username.c_str());
  ssh_options_set(raw, SSH_OPTIONS_NODELAY, &on);
  // The account alone decides the connection: no ~/.ssh/config rewrites host, user or keys.
  ssh_options_set(raw, SSH_OPTIONS_PROCESS_CONFIG, &no);
  ssh_options_set(raw, SSH_OPTIONS_TIMEOUT, &seconds);
  ssh_options_set(raw, SSH_OPTIONS_TIMEOUT_USEC, &micros);
  ssh_options_set(raw, SSH_OPTIONS_CIPHERS_C_S, kCiphers);
  ssh_options_set(raw, SSH_OPTIONS_CIPHERS_S_C, kCiphers);
  if (ssh_options_set(raw, SSH_OPTIONS_HOSTKEYS, methods.c_str()) != SSH_OK) {
    return fail(fmt::format("Failed to create session: {}", error_of(raw)));
  }
  ssh_set_blocking(raw, 1);
  if (ssh_connect(raw) != SSH_OK) return fail(fmt::format("SSH handshake failed: {}", error_of(raw)));
  if (auto r = check_server_key(raw, t, trust->file.get()); !r) return fail(r.error());
  if (auto r = authenticate(raw, t); !r) return fail(r.error());
  return connection;
}

std::expected<ExecOutput, ExecFailure> exec_bulk(SftpState& state, const Target& target, std::string_view command_line,
                                                 std::size_t max_output, const OutputPieces& pieces) {
  bool cached = false;
  auto connection = state.bulk_for(target, cached);
  if (!connection)
    return std::unexpected(ExecFailure{ExecStage::Session, false, connection.error(), connection.error()});
  auto guard = state.channel_guard(session_key(target));
  std::lock_guard lock(*guard);
  auto r = run_bulk(**connection, command_line, max_output, pieces);
  if (!r) r.error().cached = cached;
  return r;
}

}  // namespace velkor::sftp
