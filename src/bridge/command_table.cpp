/*
 * Holds the parts of the command table that need no templates: registering and finding commands,
 * wording argument errors, reading channel ids and converting answers. A faulty declaration throws
 * while the table is being filled, so its command never gets in. During a call the header's
 * decoding templates come here for error texts, the check on repeated keys and a sink for channels
 * when the call has no page.
 */
#include "bridge/command_table.h"

#include <algorithm>
#include <stdexcept>

namespace velkor::bridge {

Result<Json> answer_value(Answer&& answer) {
  if (auto* v = std::get_if<Json>(&answer)) return std::move(*v);
  auto& text = std::get<JsonText>(answer).text();
  Json v = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  // A handler's fault, not the caller's: say so instead of handing on a discarded value.
  if (v.is_discarded()) return fail(fmt::format("the answer written as text is not JSON ({} bytes)", text.size()));
  return v;
}

std::string answer_text(Answer&& answer) {
  if (auto* t = std::get_if<JsonText>(&answer)) return std::move(*t).take();
  return json_text(std::get<Json>(answer));
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// decode_param wraps this in invalid_args, so leaving out `path` for `open` reads: invalid args
// `path` for command `open`: command open missing required key path.
std::string missing_key(std::string_view key, std::string_view command) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload(std::string_view key, std::string_view command) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key);
}

std::string state_missing(std::string_view key, std::string_view command) {
  return fmt::format("state not registered for field `{}` on command `{}`", key, command);
}

Result<std::uint64_t> channel_id(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_string()) {
    constexpr std::string_view prefix = "__CHANNEL__:";
    const auto& s = v.get_ref<const std::string&>();
    // With at most 19 digits the largest id, 9999999999999999999, still fits 64 bits, so
    // std::stoull cannot throw. A bare prefix or a sign is an invalid value.
    if (s.starts_with(prefix) && s.size() > prefix.size() && s.size() - prefix.size() <= 19 &&
        std::all_of(s.begin() + prefix.size(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::stoull(s.substr(prefix.size()));
    }
    return fail(invalid_value(v, "a channel id"));
  }
  return fail(invalid_type(v, "a channel id"));
}

const RepeatedKey* repeated_under(const CallArgs& args, std::string_view key) {
  for (const auto& r : args.repeated) {
    // An empty argument means the whole arguments object came twice, which counts against
    // whichever key is asked about.
    if (r.argument.empty() || r.argument == key) return &r;
  }
  return nullptr;
}

namespace {
// Channel messages go wherever events go.
struct HubRef final : EventSink {
  AppHandle app;
  explicit HubRef(AppHandle a) : app(std::move(a)) {}
  void event(std::string_view n, const Json& p, std::optional<std::string_view> t) override {
    app.events().event(n, p, t);
  }
  void channel_message(std::uint64_t c, std::uint64_t i, const Json& m) override {
    app.events().channel_message(c, i, m);
  }
  void channel_bytes(std::uint64_t c, std::uint64_t i, std::span<const std::uint8_t> b) override {
    app.events().channel_bytes(c, i, b);
  }
  void channel_end(std::uint64_t c, std::uint64_t i) override { app.events().channel_end(c, i); }
};
}  // namespace

std::shared_ptr<EventSink> channel_sink(const AppHandle& app) { return std::make_shared<HubRef>(app); }

// Null when the name is unknown. The pointer survives later insertions, because unordered_map does
// not move its elements when it rehashes.
const CommandEntry* CommandTable::find(std::string_view name) const {
  auto it = entries_.find(std::string(name));
  return it == entries_.end() ? nullptr : &it->second;
}

std::vector<std::pair<std::string, Lane>> CommandTable::list() const {
  std::vector<std::pair<std::string, Lane>> out;
  out.reserve(entries_.size());
  for (const auto& [name, e] : entries_) out.emplace_back(name, e.lane);
  std::sort(out.begin(), out.end());
  return out;
}

// Reached from add when a Terminal or Slow command names no ordinary key; a flat record's label
// does not count as one.
void CommandTable::queue_key_missing(const std::string& name, std::string_view key) {
  throw std::logic_error(fmt::format("command {} is queued by `{}`, which is none of its keys", name, key));
}

// Covers two mistakes: a flat mark that disagrees with the handler's parameter type, and an
// `after` that names no later ordinary key.
void CommandTable::flat_key_wrong(const std::string& name, std::string_view key) {
  throw std::logic_error(
      fmt::format("command {}: key `{}` does not match its record read from the call's keys", name, key));
}

void CommandTable::insert(CommandEntry e) {
  // Copied first, because e is moved away below while the name is still needed for the map key and
  // the message.
  auto name = e.name;
  if (!entries_.emplace(name, std::move(e)).second) throw std::logic_error("command declared twice: " + name);
}

}  // namespace velkor::bridge
