// A log's tail is whatever the agy CLI (or anything else) wrote: the account found, if any, is a
// valid one, and it is the one a plain walk over the decoded lines, last first, finds.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/agy_accounts.h"
#include "platform/paths/paths.h"
#include "text/text.h"

namespace {

using velkor::commands::agy_accounts::valid_account;

std::optional<std::string> plain_walk(std::string_view bytes) {
  constexpr std::string_view marker = "applyAuthResult: email=";
  const std::string text = velkor::platform::utf8_lossy(bytes);
  std::string_view rest = text;
  while (!rest.empty()) {
    auto nl = rest.rfind('\n');
    std::string_view line = nl == std::string_view::npos ? rest : rest.substr(nl + 1);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto at = line.find(marker);
    if (at == std::string_view::npos) continue;
    auto candidate = line.substr(at + marker.size());
    candidate = candidate.substr(0, candidate.find(marker));
    candidate = candidate.substr(0, candidate.find(','));
    auto account = valid_account(candidate);
    if (account && account->size() <= 254) return account;
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto found = velkor::commands::agy_accounts::account_in_log_tail(bytes);
  if (found != plain_walk(bytes)) __builtin_trap();
  if (found) {
    if (found->empty() || found->size() > 254 || !velkor::text::is_utf8(*found)) __builtin_trap();
    if (found->find('@') == std::string::npos || found->find(' ') != std::string::npos) __builtin_trap();
    if (velkor::text::trim(*found) != *found) __builtin_trap();
  }
  return 0;
}
