/*
 * Turns the NUL-separated log into call records in two passes: the text is cut into fields, then
 * the fields are grouped by the argument count each record carries.
 */
#include "support/fake_agent_log.h"

#include <charconv>

#include "support/temp_dir.h"

namespace velkor::test {

std::vector<FakeAgentCall> read_fake_agent_calls(const std::filesystem::path& log) {
  const std::string all = read_file(log);
  std::vector<std::string> fields;
  for (std::size_t at = 0; at < all.size();) {
    auto nul = all.find('\0', at);
    if (nul == std::string::npos) break;
    fields.push_back(all.substr(at, nul - at));
    at = nul + 1;
  }
  std::vector<FakeAgentCall> calls;
  // With the fields {a, /t, 2, x, y} the count is 2, so the arguments are fields 3 and 4 and `i`
  // moves on by 5 to the next record.
  for (std::size_t i = 0; i + 3 <= fields.size();) {
    std::size_t n = 0;
    const auto& count = fields[i + 2];
    auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), n);
    if (ec != std::errc() || end != count.data() + count.size() || i + 3 + n > fields.size()) break;
    FakeAgentCall c{fields[i], fields[i + 1], {}};
    c.args.assign(fields.begin() + static_cast<std::ptrdiff_t>(i + 3),
                  fields.begin() + static_cast<std::ptrdiff_t>(i + 3 + n));
    calls.push_back(std::move(c));
    i += 3 + n;
  }
  return calls;
}

}  // namespace velkor::test
