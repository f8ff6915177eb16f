#pragma once
// Reading the JSON text of a page's message. A page is outside input to the core: a bug or a
// hostile script can send values nested without end, objects with huge numbers of members, or a
// UTF-16 escape cut in half. None of these may crash the thread that reads pages, hold it up for
// seconds, or leave a call unanswered.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/json.h"

namespace velkor::host {

// Far beyond what the interface sends (its messages nest a few levels), and shallow enough that
// every later walk over the value (copy, comparison, writing it out) stays well inside a
// thread's stack.
inline constexpr std::size_t kMaxPageJsonDepth = 512;
// Members of one object. The interface's argument objects have a handful; a map of environment
// variables some hundreds.
inline constexpr std::size_t kMaxPageJsonMembers = 10000;

// Reads `text` into `value` in one pass, in time linear in its length, building nothing deeper
// than kMaxPageJsonDepth nor wider than kMaxPageJsonMembers. A refused part is left out of
// `value` (nothing past the depth bound is built, an object keeps its first members) and
// `refused` says why; the rest of the text is still read, so a call can be answered. A lone
// UTF-16 surrogate escape ("\ud83d" alone, what JSON.stringify writes for a string cut inside an
// emoji) reads as U+FFFD, the way terminal output reads invalid UTF-8. False when the text is
// not JSON.
bool parse_page_json(std::string_view text, Json& value, std::optional<std::string>& refused);

// A key the text named twice in one object (the value keeps the last): the steps from the top
// to it (member keys, array indices in decimal), only its first two kept, and how many steps
// there are. Enough to tell which argument of a call it belongs to.
struct RepeatedPath {
  std::vector<std::string> head;
  std::string key;
  std::size_t length = 0;
};
// As above, also listing the repeated keys, the first one under each two-step head only, so the
// list never outgrows the text. Costs nothing while no key repeats.
bool parse_page_json(std::string_view text, Json& value, std::optional<std::string>& refused,
                     std::vector<RepeatedPath>& repeated);

}  // namespace velkor::host
