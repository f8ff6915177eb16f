#include "pty/mode_tracker.h"

#include <algorithm>
#include <array>

namespace velkor::pty {

namespace {

constexpr std::array<std::uint16_t, 11> kKept = {47, 1000, 1002, 1003, 1004, 1005, 1006, 1015, 1047, 1049, 2004};
constexpr std::string_view kIntro = "\x1b[?";
// An unfinished sequence longer than this is given up, keeping only a short tail.
constexpr std::size_t kMaxPending = 256;
constexpr std::size_t kKeptTail = 32;

bool is_param(char c) { return (c >= '0' && c <= '9') || c == ';'; }

// One ";"-separated part as a kept mode number, if it is one.
bool kept_mode(std::string_view part, std::uint16_t& out) {
  if (part.empty()) return false;
  std::uint32_t n = 0;
  for (char c : part) {
    if (c == ';') return false;
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
    if (n > 65535) return false;
  }
  out = static_cast<std::uint16_t>(n);
  return std::find(kKept.begin(), kKept.end(), out) != kKept.end();
}

}  // namespace

ModeTracker& ModeTracker::instance() {
  static ModeTracker* tracker = new ModeTracker();  // never destroyed: reader threads may outlive main
  return *tracker;
}

void ModeTracker::feed(std::string_view id, std::string_view text) {
  std::lock_guard pending_lock(pending_mu_);
  auto it = pending_.find(id);
  if (it == pending_.end()) it = pending_.emplace(std::string(id), std::string()).first;
  // Only an unfinished sequence left by the last piece is joined to this one; a piece on its own,
  // the common case, is scanned where it is.
  std::string joined;
  std::string_view buf = text;
  if (!it->second.empty()) {
    joined = std::move(it->second);
    joined.append(text);
    buf = joined;
  }
  std::size_t pos = 0;
  std::string_view keep;
  bool unfinished = false;
  for (;;) {
    std::size_t esc = buf.find(kIntro, pos);
    if (esc == std::string_view::npos) break;
    std::size_t p = esc + kIntro.size();
    while (p < buf.size() && is_param(buf[p])) ++p;
    if (p == buf.size()) {
      keep = buf.substr(esc);
      unfinished = true;
      break;
    }
    char final_byte = buf[p];
    if (final_byte != 'h' && final_byte != 'l') {
      pos = esc + 1;
      continue;
    }
    std::string_view params = buf.substr(esc + kIntro.size(), p - esc - kIntro.size());
    {
      std::lock_guard modes_lock(modes_mu_);
      auto& set = modes_[std::string(id)];
      std::size_t start = 0;
      while (start <= params.size()) {
        std::size_t semi = params.find(';', start);
        if (semi == std::string_view::npos) semi = params.size();
        std::uint16_t mode = 0;
        if (kept_mode(params.substr(start, semi - start), mode)) {
          if (final_byte == 'h') set.insert(mode);
          else set.erase(mode);
        }
        start = semi + 1;
      }
    }
    pos = p + 1;
  }
  if (!unfinished) {
    // A piece may end inside the introducer itself: ESC alone, or ESC "[".
    if (buf.size() >= pos + 1 && buf.ends_with('\x1b')) keep = buf.substr(buf.size() - 1);
    else if (buf.size() >= pos + 2 && buf.ends_with("\x1b[")) keep = buf.substr(buf.size() - 2);
  }
  if (keep.size() > kMaxPending) keep = keep.substr(keep.size() - kKeptTail);
  it->second = std::string(keep);
}

void ModeTracker::remove(std::string_view id) {
  {
    std::lock_guard lock(modes_mu_);
    if (auto it = modes_.find(id); it != modes_.end()) modes_.erase(it);
  }
  std::lock_guard lock(pending_mu_);
  if (auto it = pending_.find(id); it != pending_.end()) pending_.erase(it);
}

std::vector<std::uint16_t> ModeTracker::modes(std::string_view id) const {
  std::lock_guard lock(modes_mu_);
  auto it = modes_.find(id);
  if (it == modes_.end()) return {};
  return {it->second.begin(), it->second.end()};
}

}  // namespace velkor::pty
