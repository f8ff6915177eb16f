// The marketplace's listing, install and actions. Handlers and the table are at the bottom.
#include "commands/marketplace.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <span>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "agents/executables.h"
#include "bin_resolver/bin_resolver.h"
#include "bridge/command_table.h"
#include "bridge/shared_value.h"
#include "http/requests.h"
#include "platform/paths/paths.h"
#include "platform/process/process.h"
#include "text/text.h"

namespace velkor::commands::marketplace {

namespace {

// The one text for every refusal in `parse_catalog`, so bad syntax, a repeated key and a wrong
// type look alike to the caller.
constexpr std::string_view kUndecodable = "error decoding response body";

// A function-local static is built at its first use, and C++ makes that first use thread-safe, so
// commands on several threads may come here at once.
bridge::SharedValue<Limits>& current_limits() {
  static bridge::SharedValue<Limits> l;
  return l;
}

// The catalogue is a megabyte of outside JSON read at every listing: simdjson reads it in a
// tenth of the time the bridge's reader takes (bench/README.md, `velkor_mcp_bench`), and the
// checks the bridge's strict reading makes are made here on its tree: a key named twice in any
// object, strict UTF-8, nothing after the value.
using Element = simdjson::dom::element;
using Type = simdjson::dom::element_type;

// A member of a catalogue object: absent is fine, another type (null included, unless the key
// allows it) loses the whole document.
struct Undecodable {};

// Finds the first member of that name. That is the only one, because `parse_catalog` has turned
// away documents with repeated keys before this is called.
std::optional<Element> member(simdjson::dom::object obj, std::string_view key) {
  Element v;
  if (obj.at_key(key).get(v) != simdjson::SUCCESS) return std::nullopt;
  return v;
}

// Copies the text, as the view points into the parser's own buffer. A null is not a string and
// throws too.
std::string text_of(Element v) {
  std::string_view s;
  if (v.get_string().get(s) != simdjson::SUCCESS) throw Undecodable{};
  return std::string(s);
}

std::string string_of(simdjson::dom::object obj, std::string_view key) {
  auto v = member(obj, key);
  return v ? text_of(*v) : std::string();
}

// Differs from `string_of` in two ways: null is accepted, and "absent" stays distinct from an
// empty string.
std::optional<std::string> nullable_string_of(simdjson::dom::object obj, std::string_view key) {
  auto v = member(obj, key);
  if (!v || v->is_null()) return std::nullopt;
  return text_of(*v);
}

// Only JSON true and false pass; 1 or "true" in quotes throws and loses the document.
bool bool_of(simdjson::dom::object obj, std::string_view key) {
  auto v = member(obj, key);
  if (!v) return false;
  bool b = false;
  if (v->get_bool().get(b) != simdjson::SUCCESS) throw Undecodable{};
  return b;
}

// One element that is not a string throws, so a list is taken whole or not at all.
std::vector<std::string> strings_of(simdjson::dom::object obj, std::string_view key) {
  auto v = member(obj, key);
  if (!v) return {};
  simdjson::dom::array a;
  if (v->get_array().get(a) != simdjson::SUCCESS) throw Undecodable{};
  std::vector<std::string> out;
  out.reserve(a.size());
  for (Element s : a) out.push_back(text_of(s));
  return out;
}

std::optional<simdjson::dom::object> object_of(simdjson::dom::object obj, std::string_view key) {
  auto v = member(obj, key);
  if (!v) return std::nullopt;
  simdjson::dom::object o;
  if (v->get_object().get(o) != simdjson::SUCCESS) throw Undecodable{};
  return o;
}

// Whether any object at any depth names a key twice.
bool repeats_a_key(Element v, std::vector<std::string_view>& keys) {
  if (v.type() == Type::ARRAY) {
    for (Element e : simdjson::dom::array(v)) {
      if (repeats_a_key(e, keys)) return true;
    }
    return false;
  }
  if (v.type() != Type::OBJECT) return false;
  // `keys` is used as a stack shared by the whole walk: this object's names go on top, from `base`
  // up, and are removed before its values are visited. In {"a":1,"b":{"a":2}} the outer names a, b
  // are checked and dropped, then the inner a is checked alone, so the answer is false.
  const std::size_t base = keys.size();
  for (auto field : simdjson::dom::object(v)) keys.push_back(field.key);
  std::span<std::string_view> mine(keys.data() + base, keys.size() - base);
  // Sorting brings equal names side by side, so one pass over neighbours finds a repeat. `mine`
  // points into the vector's storage and must not be used once `keys` grows again.
  std::sort(mine.begin(), mine.end());
  const bool twice = std::adjacent_find(mine.begin(), mine.end()) != mine.end();
  // Taken off before the descent, or a child's names would pile up on its parent's; the vector
  // keeps its capacity for the next object.
  keys.resize(base);
  if (twice) return true;
  for (auto field : simdjson::dom::object(v)) {
    if (repeats_a_key(field.value, keys)) return true;
  }
  return false;
}

// Builds one row or throws; `parse_catalog` catches that and gives up the whole catalogue. The
// fields on installation and enabling are not set here and keep their defaults.
MarketplaceEntry catalog_row(Element v) {
  simdjson::dom::object e;
  if (v.get_object().get(e) != simdjson::SUCCESS) throw Undecodable{};
  MarketplaceEntry m;
  m.id = string_of(e, "id");
  m.kind = string_of(e, "type");
  m.name = string_of(e, "name");
  // Covers a missing name, an empty one and one of blanks alone, since `string_of` gives an empty
  // string for an absent key.
  if (text::trim(m.name).empty()) m.name = "Untitled";
  m.tagline = string_of(e, "tagline");
  m.description = string_of(e, "description");
  if (auto author = object_of(e, "author")) m.author = string_of(*author, "name");
  m.tags = strings_of(e, "tags");
  m.verified = bool_of(e, "verified");
  m.featured = bool_of(e, "featured");
  if (auto install = object_of(e, "install")) {
    m.command = nullable_string_of(*install, "command");
    m.args = strings_of(*install, "args");
  }
  m.repo = nullable_string_of(e, "repo");
  return m;
}

// The words of an install line between runs of Unicode white space; quotes and backslashes are
// ordinary characters.
std::vector<std::string> words_of(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  const auto* p = reinterpret_cast<const unsigned char*>(line.data());
  // Steps by whole characters, with `i` moved on at the end by the length found. The line npx  -y
  // "a b" gives four words: npx, -y, "a and b", with the quotes left in and the double blank
  // making no empty word.
  for (std::size_t i = 0; i < line.size();) {
    std::size_t len = 1;
    bool blank = false;
    if (text::utf8_step(p + i, line.size() - i, len) == text::Utf8Step::Char) {
      // Puts the code point together from its bytes. The mask keeps the payload bits of the first
      // byte: for E3 80 80 the length is 3, 0x7F >> 3 is 0x0F and leaves 3, and two shifts by 6
      // give 0x3000.
      std::uint32_t cp = len == 1 ? p[i] : p[i] & (0x7F >> len);
      for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (p[i + k] & 0x3F);
      blank = text::is_white_space(cp);
    } else {
      // Bytes that are not valid UTF-8 are kept in the word as they are. The length is held
      // between 1 and what is left, so the loop moves on and never reads past the end.
      len = std::max<std::size_t>(len, 1);
      len = std::min(len, line.size() - i);
    }
    if (blank) {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string has no promised content, so it is emptied before the next word starts.
      word.clear();
    } else {
      word.append(line.substr(i, len));
    }
    i += len;
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// Shared by the list, install and action runs, so they have the same search path and the same
// output limit of 4 << 20, that is 4,194,304 bytes; only the time bound differs.
platform::process::Options program_run(std::chrono::milliseconds bound) {
  platform::process::Options o;
  o.env["PATH"] = bin_resolver::widened_path();
  o.timeout = bound;
  o.max_out = std::size_t{4} << 20;
  return o;
}

// The trimmed text is copied within the same expression, while the converted string it came from
// still exists.
std::string trimmed(const std::string& bytes) { return std::string(text::trim(platform::utf8_lossy(bytes))); }

std::string timed_out(std::chrono::milliseconds bound) {
  // The cast drops fractions: 90,000 ms reads as 90 s, but 1,500 ms as 1 s.
  return fmt::format("timed out after {} s", std::chrono::duration_cast<std::chrono::seconds>(bound).count());
}

// The answer of a finished install or action: its output, or its error output on failure.
Result<std::string> answer(const platform::process::Outcome& run, std::chrono::milliseconds bound,
                           std::string_view done_word, std::string_view failed_word) {
  // Tested first, so a run stopped at its bound is reported as such, whatever it had printed by
  // then.
  if (run.timed_out) return fail(timed_out(bound));
  if (run.success()) {
    auto out = trimmed(run.out);
    return out.empty() ? std::string(done_word) : out;
  }
  // On failure only the error output is used; if that is blank, the caller's word stands in for
  // it.
  auto err = trimmed(run.err);
  return fail(err.empty() ? std::string(failed_word) : err);
}

// One permitted pair of agent and action, with the two words that the agent's program takes for it
// ahead of the id.
struct Action {
  std::string_view agent;
  std::string_view action;
  std::string_view first;
  std::string_view second;
};
// Also the list of what is allowed: `marketplace_action` refuses a pair without a row. The
// action's name and the program's word can differ: codex with "uninstall" runs "plugin remove".
// The agent names are in lower case because the lookup lowers the caller's.
constexpr Action kActions[] = {
    {"claude", "enable", "plugin", "enable"},       {"claude", "disable", "plugin", "disable"},
    {"claude", "uninstall", "plugin", "uninstall"}, {"codex", "uninstall", "plugin", "remove"},
    {"gemini", "enable", "extensions", "enable"},   {"gemini", "disable", "extensions", "disable"},
    {"gemini", "update", "extensions", "update"},   {"gemini", "uninstall", "extensions", "uninstall"},
};

}  // namespace

// Optional fields are written as null rather than left out, so the interface finds the same keys
// in each row; for `enabled`, null means unknown, as opposed to false.
void to_json(Json& j, const MarketplaceEntry& e) {
  j = Json{{"id", e.id},
           {"kind", e.kind},
           {"name", e.name},
           {"tagline", e.tagline},
           {"description", e.description},
           {"author", e.author},
           {"tags", e.tags},
           {"verified", e.verified},
           {"featured", e.featured},
           {"installed", e.installed},
           {"enabled", e.enabled ? Json(*e.enabled) : Json(nullptr)},
           {"command", e.command ? Json(*e.command) : Json(nullptr)},
           {"args", e.args},
           {"repo", e.repo ? Json(*e.repo) : Json(nullptr)}};
}

// Gives a copy, so a caller works with one fixed set of values even if `set_limits` runs
// meanwhile.
Limits limits() { return current_limits().get(); }

void set_limits(const Limits& l) { current_limits().set(l); }

// The environment is read at each call, and a variable that is set but empty counts as not set.
std::string catalog_url() {
  if (const char* u = std::getenv("VELKOR_CLINE_CATALOG_URL"); u && *u) return u;
  return std::string(VELKOR_CLINE_BASE) + "/marketplace/catalog.json";
}

// All or nothing: one malformed entry fails the whole catalogue. The rows hold their own copies of
// the text, so they outlive the parser, which owns what `doc` and its views point to.
Result<std::vector<MarketplaceEntry>> parse_catalog(std::string_view body) {
  simdjson::dom::parser parser;
  Element doc;
  simdjson::dom::object root;
  // simdjson reads a little past the end of its input; with these arguments it first copies the
  // body into a padded buffer, so the caller's view needs no spare room.
  if (parser.parse(body.data(), body.size()).get(doc) != simdjson::SUCCESS ||
      doc.get_object().get(root) != simdjson::SUCCESS) {
    return fail(std::string(kUndecodable));
  }
  std::vector<std::string_view> keys;
  // Must come before the first `member` call, which would silently take the first of two equal
  // keys.
  if (repeats_a_key(doc, keys)) return fail(std::string(kUndecodable));
  std::vector<MarketplaceEntry> rows;
  try {
    auto entries = member(root, "entries");
    // A document without "entries" is an empty catalogue, not an error; one where it is null or
    // another type fails.
    if (!entries) return rows;
    simdjson::dom::array list;
    if (entries->get_array().get(list) != simdjson::SUCCESS) throw Undecodable{};
    rows.reserve(list.size());
    for (Element e : list) rows.push_back(catalog_row(e));
  } catch (const Undecodable&) {
    return fail(std::string(kUndecodable));
  }
  return rows;
}

Result<std::vector<MarketplaceEntry>> fetch_cline_catalog() {
  // Taken once, so the three limits below belong to the same setting.
  const Limits l = limits();
  http::HttpRequest request;
  request.url = catalog_url();
  request.method = "GET";
  request.headers = std::map<std::string, std::string>{{"Accept", "application/json"}};
  http::ClientSettings settings;
  settings.connect_timeout = l.connect;
  settings.total_timeout = l.total;
  settings.max_body = l.max_catalog;
  auto response = http::execute(request, settings);
  if (!response) return fail(std::move(response.error()));
  // The status is not looked at: an error page is no catalogue and fails as one.
  return parse_catalog(response->body);
}

// Reads a program's printed list line by line. A marked line opens an entry, which waits in
// `pending` while the lines after it fill in version and state; the next marked line or the end of
// the text moves it to `rows`. Detail lines before the first entry, and lines of no known form,
// are passed over.
std::vector<MarketplaceEntry> parse_installed_list(std::string_view text) {
  std::vector<MarketplaceEntry> rows;
  std::optional<MarketplaceEntry> pending;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // Moves past the newline, or to the end when the last line has none, so the loop always
    // finishes.
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    line = text::trim(line);
    if (line.empty()) continue;
    std::optional<std::string_view> full;
    for (std::string_view marker : {"\u276F", "\u2022", "- "}) {
      if (line.starts_with(marker)) {
        full = text::trim(line.substr(marker.size()));
        break;
      }
    }
    // Gemini CLI prints "✓ name (1.2.0)" and its state as "Enabled (User): false"; its commands
    // take the bare name.
    std::optional<std::string_view> version;
    // Tried only if no marker above matched. For "✓ foo (1.2.0)" the rest is "foo (1.2.0)", 11
    // characters with " (" at 3: the version is the 5 characters from 5, "1.2.0", and the name is
    // "foo".
    for (std::string_view marker : {"\u2713 ", "\u2717 "}) {
      if (!full && line.starts_with(marker)) {
        full = text::trim(line.substr(marker.size()));
        // Searches from the right, so only the last bracket is taken as the version: "a (b) (1.0)"
        // keeps the name "a (b)".
        if (const auto open = full->rfind(" ("); open != std::string_view::npos && full->ends_with(')')) {
          version = full->substr(open + 2, full->size() - open - 3);
          full = text::trim(full->substr(0, open));
        }
      }
    }
    if (full) {
      if (pending) rows.push_back(std::move(*pending));
      MarketplaceEntry e;
      if (version) e.tags.push_back("v" + std::string(text::trim(*version)));
      // The id keeps the whole text, as `marketplace_action` hands it back to the program, while
      // the name stops at the "@": "foo@market" is shown as "foo".
      e.id = std::string(*full);
      e.kind = "plugin";
      e.name = std::string(text::trim(full->substr(0, full->find('@'))));
      e.tagline = e.id;
      e.verified = true;
      e.installed = true;
      // Assumed until a state line below says otherwise.
      e.enabled = true;
      pending = std::move(e);
    } else if (pending && line.starts_with("Version:")) {
      pending->tags.push_back("v" + std::string(text::trim(line.substr(8))));
    } else if (pending && line.starts_with("Enabled (User):")) {
      pending->enabled = text::lower(text::trim(line.substr(15))) == "true";
    } else if (pending && line.starts_with("Status:")) {
      // Works by exclusion: the entry counts as enabled unless the rest has the cross sign or the
      // word "disabled" in any case.
      const auto rest = line.substr(7);
      pending->enabled =
          rest.find("\u2718") == std::string_view::npos && text::lower(rest).find("disabled") == std::string::npos;
    }
  }
  // The last entry has no marked line after it to move it on.
  if (pending) rows.push_back(std::move(*pending));
  return rows;
}

// An empty optional means the program was not found, did not run or ran out of time; an empty list
// is also what an agent without a list command gets.
std::optional<std::vector<MarketplaceEntry>> native_installed_list(const std::string& agent) {
  std::vector<std::string> args;
  if (agent == "gemini") args = {"extensions", "list"};
  else if (agent == "claude" || agent == "codex" || agent == "mimo" || agent == "muse" || agent == "opencode")
    args = {"plugin", "list"};
  else return std::vector<MarketplaceEntry>{};
  auto bin = agents::resolve(agent);
  if (!bin) return std::nullopt;
  auto run = platform::process::run(bin->string(), args, program_run(limits().list));
  // A list cut short by the bound is no list.
  if (!run || run->timed_out) return std::nullopt;
  std::string out = platform::utf8_lossy(run->out);
  // Some output may arrive on the error stream alone, so that is read when the standard one is
  // blank. The exit code is not looked at; what was printed decides.
  if (text::trim(out).empty()) out = platform::utf8_lossy(run->err);
  return parse_installed_list(out);
}

// Only cline's catalogue reports an error. For the other agents a list that can't be had gives no
// rows, the same as nothing installed.
Result<std::vector<MarketplaceEntry>> marketplace_list(std::string agent, std::optional<std::string> kind,
                                                       std::optional<std::string> query) {
  const std::string who = text::lower(agent);
  std::vector<MarketplaceEntry> rows;
  if (who == "cline") {
    auto catalog = fetch_cline_catalog();
    if (!catalog) return fail(std::move(catalog.error()));
    rows = std::move(*catalog);
  } else if (auto native = native_installed_list(who)) {
    rows = std::move(*native);
  }
  // Absent, empty and "all" leave the rows alone. Rows read from a program have the kind "plugin",
  // so any other kind empties their list.
  if (kind && !kind->empty() && *kind != "all") {
    std::erase_if(rows, [&](const MarketplaceEntry& e) { return !text::equals_ascii_nocase(e.kind, *kind); });
  }
  if (query) {
    const std::string q = text::lower(text::trim(*query));
    if (!q.empty()) {
      // The predicate says what to drop, so a match returns false. Name, tagline, description and
      // tags are searched; for installed rows the tagline is the id, which makes the id searchable
      // too.
      std::erase_if(rows, [&](const MarketplaceEntry& e) {
        auto has = [&](const std::string& s) { return text::lower(s).find(q) != std::string::npos; };
        if (has(e.name) || has(e.tagline) || has(e.description)) return false;
        for (const auto& t : e.tags) {
          if (has(t)) return false;
        }
        return true;
      });
    }
  }
  return rows;
}

Result<std::string> marketplace_install(std::string agent, std::string entry_id) {
  const std::string who = text::lower(agent);
  if (who != "cline") return fail("Marketplace install is not available for this CLI yet");
  // Fetched anew, so the command that runs comes from the catalogue as it is now; the caller's id
  // only picks the entry and must match exactly.
  auto catalog = fetch_cline_catalog();
  if (!catalog) return fail(std::move(catalog.error()));
  auto it = std::find_if(catalog->begin(), catalog->end(), [&](const MarketplaceEntry& e) { return e.id == entry_id; });
  if (it == catalog->end()) return fail(fmt::format("Entry not found: {}", entry_id));
  if (!it->command) return fail("No install command for this entry");
  const std::string line = *it->command;

  // No shell: the line is split at blanks and quotes are ordinary characters.
  auto words = words_of(line);
  if (words.empty()) return fail("Empty install command");
  std::string program = words.front();
  // If the line starts with the agent's own name, in any case, the agent's resolved program is
  // run, and not finding it ends the install. A word with a slash is used as it stands.
  if (text::equals_ascii_nocase(program, who)) {
    auto bin = agents::resolve(who);
    if (!bin) return fail(std::move(bin.error()));
    program = bin->string();
  } else if (program.find('/') == std::string::npos) {
    // A bare name is looked for in the widened PATH the program itself gets.
    if (auto found = agents::resolve_in(program, {}, bin_resolver::widened_path())) program = found->string();
  }
  // Starting at the second word is fine because an empty list was turned away above.
  const std::vector<std::string> args(words.begin() + 1, words.end());
  // Held in a variable so that the limit applied and the one named in the timeout message are the
  // same.
  const auto bound = limits().install;
  auto run = platform::process::run(program, args, program_run(bound));
  if (!run) return fail(fmt::format("Failed to run {}: {}", line, run.error()));
  return answer(*run, bound, "Installed", "Install failed");
}

// The agent may come in any case, the action must match its row exactly. For gemini, "update" and
// "foo", the program gets extensions, update, foo.
Result<std::string> marketplace_action(std::string agent, std::string action, std::string id) {
  const std::string who = text::lower(agent);
  const Action* row = nullptr;
  for (const auto& a : kActions) {
    if (a.agent == who && a.action == action) row = &a;
  }
  if (!row) return fail(fmt::format("Unsupported action '{}' for {}", action, who));
  // The CLIs read a word beginning with "-" as one of their options, whatever its place.
  if (id.starts_with('-')) return fail(fmt::format("Invalid id '{}'", id));
  auto bin = agents::resolve(who);
  if (!bin) return fail(std::move(bin.error()));
  const auto bound = limits().action;
  // The id is one argument of its own, so blanks in it don't split it into several.
  auto run = platform::process::run(bin->string(), {std::string(row->first), std::string(row->second), id},
                                    program_run(bound));
  if (!run) return fail(std::move(run.error()));
  return answer(*run, bound, "Done", "Action failed");
}

void register_commands(bridge::CommandTable& table) {
  using bridge::keys;
  using bridge::Lane;
  // All three can wait on a download or another program, hence the async lane. As the keys bind by
  // position, "entryId" below fills `entry_id`.
  table.add<&marketplace_list>("marketplace_list", Lane::Async, keys("agent", "kind", "query"));
  table.add<&marketplace_install>("marketplace_install", Lane::Async, keys("agent", "entryId"));
  table.add<&marketplace_action>("marketplace_action", Lane::Async, keys("agent", "action", "id"));
}

}  // namespace velkor::commands::marketplace
