// Arbitrary argument objects against commands of every value kind: the decoder must answer a
// value or one of its texts, never crash, and never run a handler with a value it refused.
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bridge/command_table.h"

namespace {

using namespace velkor;
using bridge::Bytes;
using bridge::TextMap;

// fields passes each key with a reference to its member, so one list serves whatever callable is
// given, and that callable can write the members.
struct Rec {
  static constexpr std::string_view record_name = "Rec";
  std::string name;
  std::optional<std::uint16_t> port;
  std::vector<std::string> tags;
  template <class F>
  static void fields(F&& f, Rec& r) {
    f("name", r.name);
    f("port", r.port);
    f("tags", r.tags);
  }
};

// Aborts if it is ever reached with more than 1,048,576 bytes. An absent opt is answered as an
// empty string, and of rec only the name is returned.
Result<Json> all_kinds(std::string s, bool b, std::uint16_t u16, std::uint32_t u32, std::int64_t i64, std::size_t sz,
                       float f, std::vector<std::string> list, Bytes bytes, TextMap env, Rec rec,
                       std::optional<std::string> opt) {
  if (u16 > 65535 || bytes.size() > (1u << 20)) std::abort();
  Json out = Json::array({s, b, u16, u32, i64, sz, f, list, bytes, env, rec.name, opt ? *opt : ""});
  return out;
}

Result<Json> one_text(std::string key) { return Json(key); }

// Built once, on the first call, and shared by later inputs. The twelve keys stand in the order of
// all_kinds's parameters; keep the two lists in step.
const bridge::CommandTable& table() {
  static bridge::CommandTable t = [] {
    bridge::CommandTable t;
    t.add<&all_kinds>("all_kinds", bridge::Lane::Sync,
                      bridge::keys("s", "b", "u16", "u32", "i64", "sz", "f", "list", "bytes", "env", "rec", "opt"));
    t.add<&one_text>("one_text", bridge::Lane::Sync, bridge::keys("key"));
    return t;
  }();
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto shared = std::make_shared<AppShared>();
  bridge::CallArgs args;
  // With exceptions off, bad JSON gives a discarded value and the input is skipped. Any valid JSON
  // goes on, a bare number or array included.
  args.json = Json::parse(data, data + size, nullptr, false);
  if (args.json.is_discarded()) return 0;
  for (const char* name : {"all_kinds", "one_text"}) {
    const auto* e = table().find(name);
    bridge::CallContext ctx{e->name, args, shared->states, AppHandle(shared)};
    // This placeholder lacks the prefix checked below, so a command that has not answered by the
    // time invoke returns aborts.
    Result<Json> r = fail("no answer");
    e->invoke(ctx, [&r](Result<Json> answer) { r = std::move(answer); });
    // Neither handler returns a failure itself, so an error here must be a refusal of the
    // arguments.
    if (!r && !std::string_view(r.error()).starts_with("invalid args `")) std::abort();
    // Only the writing matters, so the text is dropped.
    if (r) (void)r->dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  return 0;
}
