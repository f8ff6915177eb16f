/*
 * Writes the agent module's records as JSON, in two ways that have to agree. The to_json overloads
 * build a value member by member, a nested record going through the overload of its own type and a
 * list through list_json. A history page can also go straight to text through history_json_text,
 * which writes the same members in the same order without building the messages as values first.
 * Both ways send floats through number. The rest orders sessions by time and model variants by
 * effort.
 */
#include <algorithm>
#include <cmath>
#include <array>

#include <nlohmann/json.hpp>

#include "bridge/json_text.h"
#include "cli_sessions/records.h"

namespace velkor::cli_sessions {

namespace {

// The interface reads null as "no number"; nlohmann would write NaN as null too, but saying it
// here keeps the rule in the one writer rather than in a library default.
Json number(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

template <typename T>
void put(Json& o, const char* key, const std::optional<T>& v) {
  if (v) o[key] = *v;
}

// Kept apart from put so that a present NaN or infinity still writes its key, with null as the
// value, while an absent float writes no key at all.
void put_float(Json& o, const char* key, const std::optional<double>& v) {
  if (v) o[key] = number(*v);
}

}  // namespace

Json to_json(const MessageStats& v) {
  Json o = Json::object();
  put(o, "agent", v.agent);
  put(o, "model", v.model);
  put(o, "duration_ms", v.duration_ms);
  put(o, "gen_ms", v.gen_ms);
  put(o, "tokens_in", v.tokens_in);
  put(o, "tokens_out", v.tokens_out);
  put_float(o, "tok_per_sec", v.tok_per_sec);
  put_float(o, "cost", v.cost);
  put(o, "reasoning", v.reasoning);
  put(o, "cache_read", v.cache_read);
  put(o, "cache_write", v.cache_write);
  return o;
}

Json to_json(const CliSession& v) {
  Json o = Json::object();
  o["id"] = v.id;
  o["title"] = v.title;
  o["updated_at"] = number(v.updated_at);
  put(o, "model", v.model);
  put(o, "agent", v.agent);
  put(o, "parent_id", v.parent_id);
  put(o, "child_count", v.child_count);
  put(o, "running", v.running);
  put_float(o, "cost", v.cost);
  put(o, "auto_approve", v.auto_approve);
  return o;
}

// append_message writes this same record as text, so a member added, renamed or moved here needs
// the same change there.
Json to_json(const CliChatMessage& v) {
  Json o = Json::object();
  o["role"] = v.role;
  o["content"] = v.content;
  o["timestamp"] = number(v.timestamp);
  put(o, "kind", v.kind);
  put(o, "tool", v.tool);
  put(o, "success", v.success);
  put(o, "output", v.output);
  put(o, "model", v.model);
  put(o, "session_id", v.session_id);
  if (v.stats) o["stats"] = to_json(*v.stats);
  return o;
}

Json to_json(const CliHistoryResult& v) {
  Json o = Json::object();
  Json messages = Json::array();
  for (const auto& m : v.messages) messages.push_back(to_json(m));
  o["messages"] = std::move(messages);
  o["truncated"] = v.truncated;
  o["has_more"] = v.has_more;
  if (v.usage) o["usage"] = to_json(*v.usage);
  return o;
}

namespace {

// The comma comes first and unconditionally, so this may only be called once the object already
// has a member. Nothing is written for an absent value, which leaves no stray comma behind.
template <typename T>
void put_text(std::string& out, std::string_view key, const std::optional<T>& v) {
  if (!v) return;
  out.push_back(',');
  bridge::append_json_string(out, key);
  out.push_back(':');
  bridge::append_json(out, Json(*v));
}

// Overload resolution prefers this non-template form for strings, so a long tool output is escaped
// directly into the text. The template would first copy it into a Json value.
void put_text(std::string& out, std::string_view key, const std::optional<std::string>& v) {
  if (!v) return;
  out.push_back(',');
  bridge::append_json_string(out, key);
  out.push_back(':');
  bridge::append_json_string(out, *v);
}

// to_json(CliChatMessage) as text, member for member: a page's contents and outputs are copied
// once, into the answer, instead of into a value first.
void append_message(std::string& out, const CliChatMessage& v) {
  // Role, content and timestamp are present in every message, so writing them first gives each
  // put_text below a member for its comma to follow.
  out += "{\"role\":";
  bridge::append_json_string(out, v.role);
  out += ",\"content\":";
  bridge::append_json_string(out, v.content);
  out += ",\"timestamp\":";
  bridge::append_json(out, number(v.timestamp));
  put_text(out, "kind", v.kind);
  put_text(out, "tool", v.tool);
  put_text(out, "success", v.success);
  put_text(out, "output", v.output);
  put_text(out, "model", v.model);
  put_text(out, "session_id", v.session_id);
  if (v.stats) {
    out += ",\"stats\":";
    // Stats hold a few short members, so they are built as a value and need no second text writer
    // to keep in step.
    bridge::append_json(out, to_json(*v.stats));
  }
  out.push_back('}');
}

}  // namespace

// Has to give the same members as to_json of the page, so the two change together. A page without
// messages, more pages or usage comes out as {"messages":[],"truncated":false,"has_more":false}.
bridge::JsonText history_json_text(const CliHistoryResult& v) {
  std::string out = "{\"messages\":[";
  for (std::size_t i = 0; i < v.messages.size(); ++i) {
    if (i) out.push_back(',');
    append_message(out, v.messages[i]);
  }
  // The literal also closes the messages array, so it has to come directly after the loop.
  out += v.truncated ? "],\"truncated\":true" : "],\"truncated\":false";
  out += v.has_more ? ",\"has_more\":true" : ",\"has_more\":false";
  if (v.usage) {
    out += ",\"usage\":";
    bridge::append_json(out, to_json(*v.usage));
  }
  out.push_back('}');
  return bridge::JsonText(std::move(out));
}

Json to_json(const LocalCliModel& v) {
  Json o = Json::object();
  o["id"] = v.id;
  o["name"] = v.name;
  o["provider"] = v.provider;
  put(o, "context_limit", v.context_limit);
  // An empty variant list leaves the key out, unlike buckets, groups and args, which are written
  // as an empty array.
  if (!v.variants.empty()) o["variants"] = v.variants;
  return o;
}

Json to_json(const EngineQuotaBucket& v) {
  Json o = Json::object();
  o["id"] = v.id;
  o["name"] = v.name;
  put(o, "description", v.description);
  put(o, "window", v.window);
  o["remaining_fraction"] = number(v.remaining_fraction);
  put(o, "reset_time", v.reset_time);
  return o;
}

Json to_json(const EngineQuotaGroup& v) {
  Json o = Json::object();
  o["name"] = v.name;
  put(o, "description", v.description);
  Json buckets = Json::array();
  for (const auto& b : v.buckets) buckets.push_back(to_json(b));
  o["buckets"] = std::move(buckets);
  return o;
}

Json to_json(const EngineQuotaResult& v) {
  Json o = Json::object();
  o["agent"] = v.agent;
  o["updated_at"] = v.updated_at;
  Json groups = Json::array();
  for (const auto& g : v.groups) groups.push_back(to_json(g));
  o["groups"] = std::move(groups);
  return o;
}

// The value goes out as a JSON string whatever the kind is, so a scalar 5 is written as "5" and
// only the kind tells it from the text "5".
Json to_json(const McpArg& v) {
  Json o = Json::object();
  o["key"] = v.key;
  o["value"] = v.value;
  o["kind"] = v.kind;
  return o;
}

Json to_json(const McpRequest& v) {
  Json o = Json::object();
  o["server"] = v.server;
  o["method"] = v.method;
  Json args = Json::array();
  for (const auto& a : v.args) args.push_back(to_json(a));
  o["args"] = std::move(args);
  return o;
}

Json to_json(const CliContinueStep& v) {
  Json o = Json::object();
  o["kind"] = v.kind;
  o["content"] = v.content;
  // The index's readers expect both keys on every step, so an unknown value is null, not absent.
  o["tool"] = v.tool ? Json(*v.tool) : Json(nullptr);
  o["success"] = v.success ? Json(*v.success) : Json(nullptr);
  put(o, "output", v.output);
  put(o, "id", v.id);
  return o;
}

namespace {
// Each element picks the to_json overload of its own type, and an empty vector gives an empty
// array, not null.
template <typename T>
Json list_json(const std::vector<T>& v) {
  Json a = Json::array();
  for (const auto& e : v) a.push_back(to_json(e));
  return a;
}
}  // namespace

Json to_json(const std::vector<CliSession>& v) { return list_json(v); }
Json to_json(const std::vector<McpRequest>& v) { return list_json(v); }
Json to_json(const std::vector<CliContinueStep>& v) { return list_json(v); }
Json to_json(const std::vector<LocalCliModel>& v) { return list_json(v); }

std::string to_json_text(const Json& v) {
  // The pages' own writer: readers hand over lossy UTF-8 already, and its replacing keeps a stray
  // byte from failing a whole page.
  return bridge::json_text(v);
}

void sort_sessions_newest_first(std::vector<CliSession>& sessions) {
  std::stable_sort(sessions.begin(), sessions.end(), [](const CliSession& a, const CliSession& b) {
    // `>` is false whenever either side is NaN, so a NaN never moves past anything.
    return a.updated_at > b.updated_at;
  });
}

// The rank is the name's index in ORDER, so "low" is 2 and "default" is 4, between "medium" and
// "high". The match is exact, so "High" counts as unknown.
int effort_rank(std::string_view name) {
  static constexpr std::array<std::string_view, 8> ORDER = {"none",    "minimal", "low",   "medium",
                                                            "default", "high",    "xhigh", "max"};
  for (std::size_t i = 0; i < ORDER.size(); ++i)
    if (ORDER[i] == name) return static_cast<int>(i);
  // One past the last index, which puts unknown names after "max". It has to grow with ORDER, or
  // unknown names would share a rank with a listed one.
  return 8;
}

// For example max, turbo, low, auto become low (2), max (7), auto, turbo. The last two are both
// unknown with rank 8, so their bytes decide.
void sort_variants(std::vector<std::string>& variants) {
  std::stable_sort(variants.begin(), variants.end(), [](const std::string& a, const std::string& b) {
    const int ra = effort_rank(a), rb = effort_rank(b);
    if (ra != rb) return ra < rb;
    return a < b;
  });
}

}  // namespace velkor::cli_sessions
