// What the WireGuard commands read: a configuration the user pasted and the output of wg show.
// Kept apart from the commands so that it is fuzzed on its own.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/remote_access_parts.h"
#include "text/text.h"

namespace velkor::commands::remote_access {

namespace {

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// A configuration line as wg-quick reads it: a comment runs from "#" to the end of the line, and
// the key is what stands before "=".
struct Entry {
  std::string_view key;
  std::string_view value;
  bool section = false;
};
Entry entry_of(std::string_view line) {
  line = line.substr(0, line.find('#'));
  auto t = text::trim_ascii(line);
  if (t.starts_with('[')) return {t, {}, true};
  auto eq = t.find('=');
  if (eq == std::string_view::npos) return {};
  return {text::trim_ascii(t.substr(0, eq)), text::trim_ascii(t.substr(eq + 1)), false};
}

}  // namespace

std::optional<std::string> command_hook(std::string_view config) {
  for (auto line : lines_of(config)) {
    auto e = entry_of(line);
    if (e.section || e.key.empty()) continue;
    for (const char* hook : {"PreUp", "PostUp", "PreDown", "PostDown"}) {
      if (text::equals_ascii_nocase(e.key, hook)) return std::string(e.key);
    }
  }
  return std::nullopt;
}

std::optional<std::string> interface_address(std::string_view config) {
  bool in_interface = false;
  for (auto line : lines_of(config)) {
    auto e = entry_of(line);
    if (e.section) {
      in_interface = text::equals_ascii_nocase(e.key, "[Interface]");
      continue;
    }
    if (!in_interface || !text::equals_ascii_nocase(e.key, "Address")) continue;
    auto first = e.value.substr(0, e.value.find(','));
    auto addr = text::trim_ascii(first.substr(0, first.find('/')));
    if (!addr.empty()) return std::string(addr);
  }
  return std::nullopt;
}

std::optional<std::string> first_address(std::string_view list) {
  auto first = list.substr(0, list.find(','));
  auto addr = text::trim(first.substr(0, first.find('/')));
  if (addr.empty()) return std::nullopt;
  return std::string(addr);
}

WgStatus parse_wg_show(std::string_view out) {
  WgStatus st;
  struct Label {
    std::string_view label;
    std::optional<std::string> WgStatus::*field;
  };
  static constexpr Label kLabels[] = {{"  public key:", &WgStatus::public_key},
                                      {"  endpoint:", &WgStatus::endpoint},
                                      {"  allowed ips:", &WgStatus::allowed_ips},
                                      {"  latest handshake:", &WgStatus::latest_handshake},
                                      {"  transfer:", &WgStatus::transfer}};
  // A later line wins, so with several interfaces or peers the last one listed is answered.
  for (auto line : lines_of(out)) {
    if (line.starts_with("interface:")) {
      while (line.starts_with("interface:")) line.remove_prefix(10);
      st.interface = std::string(text::trim(line));
      continue;
    }
    for (const auto& l : kLabels) {
      if (line.starts_with(l.label)) {
        st.*(l.field) = std::string(text::trim(line.substr(l.label.size())));
        break;
      }
    }
  }
  if (st.interface.empty() && !text::trim(out).empty()) st.interface = "wg0";
  st.running = !st.interface.empty();
  return st;
}

}  // namespace velkor::commands::remote_access
