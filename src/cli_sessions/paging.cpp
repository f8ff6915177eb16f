/*
 * Cuts texts and histories down to what is shown, counting UTF-8 characters rather than bytes so
 * that no valid character is split. finalize_history slices a whole transcript into a page, while
 * history_from_paged takes a page already sliced; both cap each message's content and output
 * through truncate_middle. Counting and cutting share one stepping function, so they agree on
 * where a character ends.
 */
#include <algorithm>

#include <fmt/format.h>

#include "cli_sessions/records.h"
#include "text/text.h"

namespace velkor::cli_sessions {

namespace {

constexpr std::size_t SMALLEST_KEPT = 32;
constexpr std::size_t SMALLEST_TAIL = 16;

// Bytes of the character starting at `i`; an invalid or cut-off sequence counts as one byte so
// that every byte belongs to exactly one "character".
std::size_t step_at(std::string_view text, std::size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t len = 1;
  if (text::utf8_step(p + i, text.size() - i, len) != text::Utf8Step::Char) return 1;
  return len;
}

void cut_message(CliChatMessage& m) {
  m.content = truncate_middle(m.content, CONTENT_CAP);
  if (m.output) m.output = truncate_middle(*m.output, OUTPUT_CAP);
}

}  // namespace

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); i += step_at(text, i)) ++n;
  return n;
}

std::string_view first_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < text.size(); ++k) i += step_at(text, i);
  return text.substr(0, i);
}

// Counts the whole text and then walks from the front, so its cut points are those char_count saw,
// even around invalid bytes. The view points into `text`.
std::string_view last_chars(std::string_view text, std::size_t n) {
  const std::size_t total = char_count(text);
  if (n >= total) return text;
  std::size_t i = 0;
  for (std::size_t k = 0; k < total - n; ++k) i += step_at(text, i);
  return text.substr(i);
}

CliHistoryResult finalize_history(std::vector<CliChatMessage> messages, std::uint64_t skip_newest) {
  CliHistoryResult r;
  // The usage shown is the session's latest, even when the newest messages are skipped.
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (it->stats) {
      r.usage = it->stats;
      break;
    }
  }
  const std::size_t count = messages.size();
  // Comparing first keeps the unsigned subtraction from wrapping when more is skipped than exists.
  const std::size_t end = skip_newest >= count ? 0 : count - static_cast<std::size_t>(skip_newest);
  const std::size_t start = end <= PAGE_SIZE ? 0 : end - PAGE_SIZE;
  r.messages.assign(std::make_move_iterator(messages.begin() + static_cast<std::ptrdiff_t>(start)),
                    std::make_move_iterator(messages.begin() + static_cast<std::ptrdiff_t>(end)));
  for (auto& m : r.messages) cut_message(m);
  r.has_more = end > PAGE_SIZE;
  r.truncated = skip_newest > 0 || r.has_more;
  return r;
}

CliHistoryResult history_from_paged(std::vector<CliChatMessage> page, std::uint64_t skip_newest, bool has_more,
                                    std::optional<MessageStats> usage) {
  CliHistoryResult r;
  r.messages = std::move(page);
  for (auto& m : r.messages) cut_message(m);
  r.has_more = has_more;
  r.truncated = skip_newest > 0 || has_more;
  r.usage = std::move(usage);
  return r;
}

// The marker counts towards the limit. With 1000 characters and a limit of 100 it takes 29,
// leaving 71: 28 from the start and 43 from the end.
std::string truncate_middle(std::string_view text, std::size_t limit) {
  const std::size_t n = char_count(text);
  if (n <= limit) return std::string(text);
  const std::size_t removed = n - limit;
  const std::string marker = fmt::format("\n\n\u2026 [{} chars truncated] \u2026\n\n", removed);
  const std::size_t m = char_count(marker);
  // Comparing before subtracting avoids an unsigned wrap. The floor wins over a small limit, so
  // the result can be longer than `limit`.
  const std::size_t keep = m > limit ? SMALLEST_KEPT : std::max(limit - m, SMALLEST_KEPT);
  const std::size_t head = keep * 2 / 5;
  const std::size_t tail = std::max(keep - head, SMALLEST_TAIL);
  std::string out(first_chars(text, head));
  out += marker;
  out += last_chars(text, tail);
  return out;
}

std::string truncate_chars(std::string_view text, std::size_t limit) {
  const auto head = first_chars(text, limit);
  // The head is a prefix of the text, so equal byte sizes mean nothing was cut. The ellipsis comes
  // on top of the limit.
  if (head.size() == text.size()) return std::string(text);
  std::string out(head);
  out += "\u2026";
  return out;
}

// Newlines become spaces before trimming. For "ab cd" and 3 the head is "ab ", its trailing blank
// goes and the ellipsis follows "ab" directly.
std::string truncate(std::string_view text, std::size_t max_chars) {
  std::string flat(text);
  std::replace(flat.begin(), flat.end(), '\n', ' ');
  const auto trimmed = text::trim(flat);
  const auto head = first_chars(trimmed, max_chars);
  if (head.size() == trimmed.size()) return std::string(trimmed);
  // The cut text starts with a non-blank, so trimming it only removes what the cut left at its end.
  std::string out(text::trim(head));
  out += "\u2026";
  return out;
}

}  // namespace velkor::cli_sessions
