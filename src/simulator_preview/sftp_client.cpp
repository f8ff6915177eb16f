// A small SFTP version 3 client, enough to put one file: libssh 0.10's own keeps one write in
// flight and knows nothing of the server's limits.
#include <algorithm>
#include <deque>

#include <fmt/format.h>

#include "simulator_preview/provision.h"

namespace velkor::simulator_preview::provision {

namespace {

using Clock = std::chrono::steady_clock;

// The packet types this client sends or reads. Each travels as the single byte after the length
// field, hence the one-byte enum.
enum : std::uint8_t {
  kInit = 1,
  kVersion = 2,
  kOpen = 3,
  kClose = 4,
  kWrite = 6,
  kRemove = 13,
  kMkdir = 14,
  kStat = 17,
  kRename = 18,
  kStatus = 101,
  kHandle = 102,
  kAttrs = 105,
  kExtended = 200,
  kExtendedReply = 201,
};
// Create and truncate are sent together by open_write, so the file starts empty whether or not it
// existed and no tail of a longer old file survives.
constexpr std::uint32_t kOpenWrite = 0x02, kOpenCreat = 0x08, kOpenTrunc = 0x10;
// Writes sent but not yet answered; write_all collects a reply before it sends one more than this.
constexpr std::size_t kMaxInFlight = 8;
// A write's reply may wait behind the server's disk, so it has no short bound; a server that
// answers none for this long has stalled, and the upload fails rather than hang its command.
constexpr std::chrono::seconds kWriteStall{60};
// A reply larger than this is no reply of ours.
constexpr std::uint32_t kMaxReply = 1u << 20;

// Most significant byte first, as SFTP wants: 3 becomes 00 00 00 03.
void put32(std::string& s, std::uint32_t v) {
  for (int sh = 24; sh >= 0; sh -= 8) s.push_back(static_cast<char>((v >> sh) & 0xFF));
}
void put64(std::string& s, std::uint64_t v) {
  for (int sh = 56; sh >= 0; sh -= 8) s.push_back(static_cast<char>((v >> sh) & 0xFF));
}
// An SFTP string is its length and then its bytes, with no terminator: "abc" becomes 00 00 00 03
// 61 62 63.
void put_str(std::string& s, std::string_view v) {
  put32(s, static_cast<std::uint32_t>(v.size()));
  s.append(v);
}

// A cursor over borrowed bytes, which must outlive it. Once a read runs short, ok stays false, so
// a caller may read several fields and test it once at the end; values read before that test mean
// nothing yet.
struct Reader {
  std::string_view d;
  bool ok = true;
  std::uint32_t u32() {
    if (d.size() < 4) {
      ok = false;
      return 0;
    }
    std::uint32_t v = 0;
    // Without the cast to unsigned char, a byte of 0x80 or more could be sign-extended and
    // overwrite the higher bytes.
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(d[i]);
    d.remove_prefix(4);
    return v;
  }
  std::uint64_t u64() {
    // The high half is read in its own statement, because the operands of a single expression have
    // no fixed order.
    std::uint64_t hi = u32();
    return (hi << 32) | u32();
  }
  std::string str() {
    auto n = u32();
    if (!ok || d.size() < n) {
      ok = false;
      return {};
    }
    std::string v(d.substr(0, n));
    d.remove_prefix(n);
    return v;
  }
};

// Prefers the server's own message; an empty or cut-off one falls back to the number, such as
// "SFTP status 4".
std::string status_text(std::string_view body) {
  Reader r{body};
  auto code = r.u32();
  auto msg = r.str();
  if (!r.ok || msg.empty()) return fmt::format("SFTP status {}", code);
  return msg;
}

}  // namespace

// The length counts the type, the id and the body, but not itself. INIT alone has no id, so its
// 4-byte version body gives 1 + 0 + 4 = 5; any other packet with a 13-byte body gives 18.
Result<void> SftpClient::send(std::uint8_t type, std::uint32_t id, std::string_view body) {
  std::string p;
  put32(p, static_cast<std::uint32_t>(1 + (type == kInit ? 0 : 4) + body.size()));
  p.push_back(static_cast<char>(type));
  if (type != kInit) put32(p, id);
  p.append(body);
  return link_->write(p);
}

// Returns the next whole packet in order of arrival, whatever its id; matching is left to the
// callers. Bytes beyond that packet stay in in_ for the next call. With no wait given, only a
// packet or an error ends the loop.
Result<SftpClient::Reply> SftpClient::receive(std::optional<std::chrono::milliseconds> wait) {
  // Fixed once, so that a server trickling bytes cannot push the limit back.
  const auto deadline = wait ? std::optional(Clock::now() + *wait) : std::nullopt;
  for (;;) {
    if (in_.size() >= 4) {
      Reader r{in_};
      auto len = r.u32();
      // A packet holds at least its type byte. The upper bound keeps a wrong length from making
      // the loop gather bytes without end.
      if (len < 1 || len > kMaxReply) return std::unexpected(fmt::format("bad SFTP packet length {}", len));
      if (in_.size() >= 4 + len) {
        Reply rep;
        rep.type = static_cast<std::uint8_t>(in_[4]);
        std::string_view rest(in_.data() + 5, len - 1);
        // VERSION has no id field; reading one would swallow the server's version number.
        if (rep.type != kVersion) {
          Reader ir{rest};
          rep.id = ir.u32();
          if (!ir.ok) return std::unexpected(std::string("short SFTP packet"));
          rest = ir.d;
        }
        rep.body = std::string(rest);
        // Only after the body is copied: rest is a view into in_.
        in_.erase(0, 4 + len);
        return rep;
      }
    }
    // Reads last at most a second, and less when the deadline is nearer. A read that brings
    // nothing just goes round again.
    auto slice = std::chrono::milliseconds(1000);
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left <= std::chrono::milliseconds(0)) return std::unexpected(std::string("no reply within the time limit"));
      slice = std::min(slice, left);
    }
    auto got = link_->read(slice);
    if (!got) return std::unexpected(got.error());
    in_ += *got;
  }
}

// Drops replies with other ids, and each dropped one starts the wait anew. It must not run while
// writes are unanswered, since it would discard their results.
Result<SftpClient::Reply> SftpClient::request(std::uint8_t type, std::string_view body) {
  const auto id = next_id_++;
  if (auto s = send(type, id, body); !s) return std::unexpected(s.error());
  for (;;) {
    auto r = receive(wait_);
    if (!r) return std::unexpected(r.error());
    if (r->id == id) return r;
  }
}

Result<void> SftpClient::status_ok(const Reply& r) {
  if (r.type != kStatus) return std::unexpected(fmt::format("unexpected SFTP reply {}", r.type));
  Reader rd{r.body};
  if (rd.u32() == 0) return {};
  return std::unexpected(status_text(r.body));
}

// The handshake: INIT goes out, VERSION comes back with the server's extensions as name and data
// pairs, and only then may other requests follow. The limits are asked for only when that
// extension is offered as version "1"; a reply of another type leaves the defaults in place.
Result<SftpClient> SftpClient::start(ByteLink& link, std::chrono::milliseconds wait) {
  SftpClient c(link, wait);
  std::string v;
  put32(v, 3);
  if (auto s = c.send(kInit, 0, v); !s) return std::unexpected(s.error());
  auto r = c.receive(wait);
  if (!r) return std::unexpected(r.error());
  if (r->type != kVersion) return std::unexpected(fmt::format("unexpected SFTP reply {}", r->type));
  Reader rd{r->body};
  (void)rd.u32();
  bool limits = false;
  while (rd.ok && !rd.d.empty()) {
    auto name = rd.str();
    auto data = rd.str();
    // A pair cut short ends the list without failing the handshake; the pairs before it count.
    if (!rd.ok) break;
    c.extensions_.push_back(name);
    if (name == "limits@openssh.com" && data == "1") limits = true;
  }
  if (limits) {
    std::string body;
    put_str(body, "limits@openssh.com");
    auto lr = c.request(kExtended, body);
    if (!lr) return std::unexpected(lr.error());
    if (lr->type == kExtendedReply) {
      Reader l{lr->body};
      auto packet = l.u64();
      (void)l.u64();  // read length: nothing is read here
      auto write = l.u64();
      auto handles = l.u64();
      if (l.ok) {
        // The server can lower the packet limit but not raise it, and zero leaves it as it is. The
        // write limit is stored even when zero, which write_all takes as no limit.
        if (packet > 0) c.limits_.max_packet = std::min<std::uint64_t>(c.limits_.max_packet, packet);
        c.limits_.max_write = write;
        c.limits_.max_handles = handles;
      }
    }
  }
  return c;
}

bool SftpClient::has_extension(std::string_view name) const {
  return std::find(extensions_.begin(), extensions_.end(), name) != extensions_.end();
}

// False also covers a failed link or a refused request, so it does not prove that the path is
// absent.
bool SftpClient::exists(const std::string& path) {
  std::string body;
  put_str(body, path);
  auto r = request(kStat, body);
  return r && r->type == kAttrs;
}

Result<void> SftpClient::mkdir(const std::string& path) {
  std::string body;
  put_str(body, path);
  // Attribute flags of zero: no permissions are asked for, so the server's own defaults apply.
  put32(body, 0);
  auto r = request(kMkdir, body);
  if (!r) return std::unexpected(r.error());
  return status_ok(*r);
}

// The handle is the server's own bytes, to be passed unchanged to write_all and close. A status
// reply is an error here whatever its code, since without a handle nothing can be written.
Result<std::string> SftpClient::open_write(const std::string& path) {
  std::string body;
  put_str(body, path);
  put32(body, kOpenWrite | kOpenCreat | kOpenTrunc);
  put32(body, 0);
  auto r = request(kOpen, body);
  if (!r) return std::unexpected(r.error());
  if (r->type == kHandle) {
    Reader rd{r->body};
    auto h = rd.str();
    if (rd.ok) return h;
  }
  if (r->type == kStatus) return std::unexpected(status_text(r->body));
  return std::unexpected(fmt::format("unexpected SFTP reply {}", r->type));
}

// Keeps several writes under way so that each need not wait a round trip. The first refusal stops
// further sending, but the replies still due are collected before it is returned. A link error or
// stall returns at once. Empty data sends nothing and succeeds.
Result<void> SftpClient::write_all(const std::string& handle, std::string_view data) {
  // A WRITE's packet is 21 bytes and the handle beside its data, within the packet length.
  std::uint64_t chunk = limits_.max_packet > 21 + handle.size() ? limits_.max_packet - 21 - handle.size() : 1;
  // With a packet limit of 262144 and a 4-byte handle the chunk is 262119; a write limit of 261120
  // then lowers it to 261120.
  if (limits_.max_write) chunk = std::min(chunk, limits_.max_write);
  std::deque<std::uint32_t> waiting;
  std::optional<std::string> failure;
  // Takes one reply, in whatever order the server answers. The returned error means the link
  // failed; a refused write goes into failure instead, where the first one is kept.
  auto settle_one = [&]() -> Result<void> {
    auto r = receive(kWriteStall);
    if (!r) return std::unexpected(r.error());
    auto it = std::find(waiting.begin(), waiting.end(), r->id);
    if (it == waiting.end()) return {};
    waiting.erase(it);
    if (auto ok = status_ok(*r); !ok && !failure) failure = ok.error();
    return {};
  };
  std::uint64_t offset = 0;
  while (offset < data.size() && !failure) {
    while (waiting.size() >= kMaxInFlight) {
      if (auto s = settle_one(); !s) return s;
    }
    const auto n = std::min<std::uint64_t>(chunk, data.size() - offset);
    std::string body;
    put_str(body, handle);
    put64(body, offset);
    put_str(body, data.substr(offset, n));
    const auto id = next_id_++;
    if (auto s = send(kWrite, id, body); !s) return s;
    waiting.push_back(id);
    offset += n;
  }
  // Nothing may stay unanswered on a normal return, because the next request, such as close, would
  // drop those replies unread.
  while (!waiting.empty()) {
    if (auto s = settle_one(); !s) return s;
  }
  if (failure) return std::unexpected(*failure);
  return {};
}

Result<void> SftpClient::close(const std::string& handle) {
  std::string body;
  put_str(body, handle);
  auto r = request(kClose, body);
  if (!r) return std::unexpected(r.error());
  return status_ok(*r);
}

Result<void> SftpClient::remove(const std::string& path) {
  std::string body;
  put_str(body, path);
  auto r = request(kRemove, body);
  if (!r) return std::unexpected(r.error());
  return status_ok(*r);
}

// The body holds the old name first. Nothing here removes an existing target; how that is answered
// is up to the server.
Result<void> SftpClient::rename(const std::string& from, const std::string& to) {
  std::string body;
  put_str(body, from);
  put_str(body, to);
  auto r = request(kRename, body);
  if (!r) return std::unexpected(r.error());
  return status_ok(*r);
}

}  // namespace velkor::simulator_preview::provision
