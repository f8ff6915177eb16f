/*
 * Splits a byte stream into lines: feed gathers bytes in line_ across calls and emits at each
 * newline, and finish, called after the last feed, emits a last line that had none.
 */
#include "cli_sessions/runs.h"
#include "platform/paths/paths.h"

namespace velkor::cli_sessions {

void LineReader::feed(std::string_view bytes, const std::function<void(std::string)>& sink) {
  while (!bytes.empty()) {
    const auto nl = bytes.find('\n');
    const auto part = bytes.substr(0, nl);
    const std::size_t room = line_.size() < max_line_ ? max_line_ - line_.size() : 0;
    if (part.size() > room) cut_ = true;
    line_.append(part.substr(0, std::min(part.size(), room)));
    if (nl == std::string_view::npos) return;
    bytes.remove_prefix(nl + 1);
    emit(sink);
  }
}

void LineReader::finish(const std::function<void(std::string)>& sink) {
  if (!line_.empty() || cut_) emit(sink);
}

void LineReader::emit(const std::function<void(std::string)>& sink) {
  // In a cut line the last byte kept is not the line's end, so a '\r' there stays.
  if (!cut_ && !line_.empty() && line_.back() == '\r') line_.pop_back();
  // An agent's stray byte costs one character, not the rest of its answer.
  std::string line = platform::utf8_lossy(line_);
  line_.clear();
  cut_ = false;
  sink(std::move(line));
}

}  // namespace velkor::cli_sessions
