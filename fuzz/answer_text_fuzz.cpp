// Answers that grow with outside data are written as JSON text straight from their records
// (listings, transcript pages, content search hits). Whatever the records hold, the text must be exactly
// what their value's dump writes, replacement of broken UTF-8 and odd numbers included.
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>
#include <nlohmann/json.hpp>

#include "bridge/json_text.h"
#include "cli_sessions/cli_sessions.h"
#include "commands/search.h"
#include "explorer/explorer.h"

namespace {

using velkor::Json;

// Draws at most 64 bytes of any value, so broken UTF-8, quotes and control bytes all reach the
// writers. A backslash followed by anything but another backslash ends the string early.
std::string text(FuzzedDataProvider& in) { return in.ConsumeRandomLengthString(64); }

// NaN and infinity have their own cases because ConsumeFloatingPoint gives finite values only;
// JSON has neither, and the library writes both as null. Draws 3 and 4 both land in the default.
double number(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 4)) {
    case 0: return std::numeric_limits<double>::quiet_NaN();
    case 1: return std::numeric_limits<double>::infinity();
    // Whole numbers test the form of a double without a fraction: 5 must come out as 5.0.
    case 2: return static_cast<double>(in.ConsumeIntegral<std::int64_t>());
    default: return in.ConsumeFloatingPoint<double>();
  }
}

// T is named by the caller and make runs only after a true draw, so an absent field uses up no
// further input. Once the input runs out ConsumeBool gives false, and the remaining optionals stay
// empty.
template <class T, class F>
std::optional<T> maybe(FuzzedDataProvider& in, F&& make) {
  if (!in.ConsumeBool()) return std::nullopt;
  return make();
}

// Children are drawn whatever is_dir says, so a plain file may have them too.
std::vector<velkor::explorer::FileEntry> entries(FuzzedDataProvider& in, int depth) {
  std::vector<velkor::explorer::FileEntry> out(in.ConsumeIntegralInRange<std::size_t>(0, 4));
  for (auto& e : out) {
    e.name = text(in);
    e.path = text(in);
    e.is_dir = in.ConsumeBool();
    e.size = in.ConsumeIntegral<std::uint64_t>();
    e.modified = maybe<std::uint64_t>(in, [&] { return in.ConsumeIntegral<std::uint64_t>(); });
    // The depth test comes first and ends the recursion: starting from 0, levels 0 to 3 exist, at
    // most 4 + 16 + 64 + 256 = 340 entries.
    if (depth < 3 && in.ConsumeBool()) e.children = entries(in, depth + 1);
  }
  return out;
}

velkor::cli_sessions::MessageStats stats(FuzzedDataProvider& in) {
  velkor::cli_sessions::MessageStats s;
  s.agent = maybe<std::string>(in, [&] { return text(in); });
  s.model = maybe<std::string>(in, [&] { return text(in); });
  s.duration_ms = maybe<std::int64_t>(in, [&] { return in.ConsumeIntegral<std::int64_t>(); });
  s.tokens_in = maybe<std::uint64_t>(in, [&] { return in.ConsumeIntegral<std::uint64_t>(); });
  s.tok_per_sec = maybe<double>(in, [&] { return number(in); });
  s.cost = maybe<double>(in, [&] { return number(in); });
  return s;
}

// The timestamp comes from number(), so it too can be NaN or infinite. The page's usage and each
// message's stats are drawn by the same stats().
velkor::cli_sessions::CliHistoryResult page(FuzzedDataProvider& in) {
  velkor::cli_sessions::CliHistoryResult p;
  p.messages.resize(in.ConsumeIntegralInRange<std::size_t>(0, 5));
  for (auto& m : p.messages) {
    m.role = text(in);
    m.content = text(in);
    m.timestamp = number(in);
    m.kind = maybe<std::string>(in, [&] { return text(in); });
    m.tool = maybe<std::string>(in, [&] { return text(in); });
    m.success = maybe<bool>(in, [&] { return in.ConsumeBool(); });
    m.output = maybe<std::string>(in, [&] { return text(in); });
    m.model = maybe<std::string>(in, [&] { return text(in); });
    m.session_id = maybe<std::string>(in, [&] { return text(in); });
    m.stats = maybe<velkor::cli_sessions::MessageStats>(in, [&] { return stats(in); });
  }
  p.truncated = in.ConsumeBool();
  p.has_more = in.ConsumeBool();
  p.usage = maybe<velkor::cli_sessions::MessageStats>(in, [&] { return stats(in); });
  return p;
}

velkor::commands::search::SearchResponse hits(FuzzedDataProvider& in) {
  velkor::commands::search::SearchResponse r;
  r.results.resize(in.ConsumeIntegralInRange<std::size_t>(0, 5));
  for (auto& m : r.results) {
    m.path = text(in);
    m.line = in.ConsumeIntegral<std::uint32_t>();
    m.column = in.ConsumeIntegral<std::uint32_t>();
    m.content = text(in);
  }
  r.truncated = in.ConsumeBool();
  return r;
}

// The reference text: -1 keeps it on one line, false leaves non-ASCII characters unescaped, and
// replace writes U+FFFD where the default handler would throw on the bytes text() can give.
std::string dumped(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

// The first draw picks one of three record kinds. Adding, removing or reordering draws changes
// what saved inputs mean.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  switch (in.ConsumeIntegralInRange<int>(0, 2)) {
    case 0: {
      auto list = entries(in, 0);
      // Texts are compared byte for byte, not as parsed values, so key order, escapes and number
      // format must agree as well.
      if (velkor::explorer::listing_text(list).text() != dumped(Json(list))) std::abort();
      break;
    }
    case 1: {
      auto p = page(in);
      if (velkor::cli_sessions::history_json_text(p).text() != dumped(velkor::cli_sessions::to_json(p))) std::abort();
      break;
    }
    default: {
      auto r = hits(in);
      if (velkor::commands::search::response_json_text(r).text() != dumped(Json(r))) std::abort();
      break;
    }
  }
  return 0;
}
