// The records' JSON as the interface reads it, byte for byte.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli_sessions/cli_sessions.h"

using namespace velkor::cli_sessions;

namespace {

// Builds the JSON value first and then its text. The page tests use this slower route as the
// reference for the text written directly from the records.
template <typename T>
std::string text_of(const T& v) {
  return to_json_text(to_json(v));
}

TEST(CliRecordsJson, AHistoryPageAsTextIsTheTextOfItsTree) {
  // The content mixes quotes, control characters, two-byte and four-byte UTF-8, a byte that is
  // never valid and a lead byte cut off at the end. Both routes have to treat them alike. The
  // space after \xFF matters: a hex escape takes in every hex digit that follows, and "cut" starts
  // with one.
  CliChatMessage odd{.role = "assistant",
                     .content = "say \"hi\"\n\t\x01 \xC3\xBC\xF0\x9F\x98\x80 \xFF cut\xC3",
                     .timestamp = 1704164645.125};
  odd.kind = "tool";
  odd.tool = "Bash";
  odd.success = false;
  // The closing backslash sits right before the JSON quote, where a missed escape would swallow
  // the end of the string.
  odd.output = std::string(100, 'x') + "\\";
  odd.stats = MessageStats{.model = "m", .duration_ms = -5, .tokens_in = 7, .cost = 0.1};
  CliHistoryResult empty;
  CliHistoryResult page{.messages = {odd, CliChatMessage{.role = "user", .content = "", .timestamp = 0}, odd},
                        .truncated = true,
                        .has_more = true,
                        .usage = MessageStats{.tok_per_sec = 1e300}};
  // Covers the page whose usage key is absent, with the same messages as before.
  CliHistoryResult no_usage = page;
  no_usage.usage.reset();
  no_usage.truncated = false;
  for (const auto& p : {empty, page, no_usage}) EXPECT_EQ(history_json_text(p).text(), text_of(p));
}

TEST(CliRecordsJson, GoldenForms) {
  // Optional fields that are not set leave no key behind, which is why this session writes three
  // keys and no nulls.
  CliSession bare{.id = "s1", .title = "Fix the build", .updated_at = 1704164645.5};
  EXPECT_EQ(text_of(bare), R"({"id":"s1","title":"Fix the build","updated_at":1704164645.5})");

  CliSession full = bare;
  full.model = "anthropic/claude";
  full.agent = "build";
  full.parent_id = "p0";
  full.child_count = 2;
  full.running = true;
  full.cost = 0.25;
  // A set false is written out, so a reader can tell it from a value that is not known.
  full.auto_approve = false;
  EXPECT_EQ(text_of(full),
            R"({"id":"s1","title":"Fix the build","updated_at":1704164645.5,"model":"anthropic/claude",)"
            R"("agent":"build","parent_id":"p0","child_count":2,"running":true,"cost":0.25,"auto_approve":false})");

  EXPECT_EQ(text_of(MessageStats{}), "{}");

  CliChatMessage plain{.role = "user", .content = "hi", .timestamp = 0};
  // The timestamp is a floating-point field, so zero reads "0.0"; the integer updated_at of the
  // quota below reads plain "5".
  EXPECT_EQ(text_of(plain), R"({"role":"user","content":"hi","timestamp":0.0})");

  CliChatMessage tool{.role = "assistant", .content = "ls", .timestamp = 12.25};
  tool.kind = std::string(KIND_TOOL);
  tool.tool = "bash";
  tool.success = false;
  tool.output = "x";
  tool.stats = MessageStats{.model = "m", .tokens_out = 7, .tok_per_sec = 3.5};
  EXPECT_EQ(text_of(tool), R"({"role":"assistant","content":"ls","timestamp":12.25,"kind":"tool","tool":"bash",)"
                           R"("success":false,"output":"x","stats":{"model":"m","tokens_out":7,"tok_per_sec":3.5}})");

  // The empty provider is written because the field is not optional, while an empty variants list
  // is left out. Keys follow a fixed order, not the order in which the fields are set:
  // context_limit comes before variants below.
  LocalCliModel model{.id = "m1", .name = "M", .provider = ""};
  EXPECT_EQ(text_of(model), R"({"id":"m1","name":"M","provider":""})");
  model.variants = {"low", "high"};
  model.context_limit = 200000;
  EXPECT_EQ(text_of(model), R"({"id":"m1","name":"M","provider":"","context_limit":200000,"variants":["low","high"]})");

  CliHistoryResult page;
  page.truncated = true;
  // An empty message list and both flags are written even for a blank page; only usage disappears.
  EXPECT_EQ(text_of(page), R"({"messages":[],"truncated":true,"has_more":false})");

  EngineQuotaResult quota{.agent = "antigravity", .updated_at = 5};
  quota.groups.push_back(EngineQuotaGroup{.name = "g"});
  quota.groups[0].buckets.push_back(EngineQuotaBucket{.id = "b", .name = "B", .remaining_fraction = 0.5});
  EXPECT_EQ(text_of(quota), R"({"agent":"antigravity","updated_at":5,"groups":[{"name":"g","buckets":)"
                            R"([{"id":"b","name":"B","remaining_fraction":0.5}]}]})");
}

TEST(CliRecordsJson, NonFiniteFloatsAreNull) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(text_of(CliSession{.id = "a", .title = "", .updated_at = nan}),
            R"({"id":"a","title":"","updated_at":null})");
  // JSON has no form for NaN or infinity, so they become null. The keys stay because the fields
  // are set, unlike unset ones, which are left out.
  EXPECT_EQ(text_of(MessageStats{.tok_per_sec = inf, .cost = -inf}), R"({"tok_per_sec":null,"cost":null})");
  EXPECT_EQ(text_of(CliChatMessage{.role = "user", .content = "", .timestamp = nan}),
            R"({"role":"user","content":"","timestamp":null})");
}

TEST(CliRecordsJson, StepWritesToolAndSuccessAsNull) {
  // Unlike a chat message, a step writes tool and success as null when they are unset. Its output
  // and id still follow the usual rule and are left out.
  CliContinueStep step{.kind = "assistant", .content = "done"};
  EXPECT_EQ(text_of(step), R"({"kind":"assistant","content":"done","tool":null,"success":null})");
  step.tool = "bash";
  step.success = true;
  step.output = "ok";
  step.id = "t1";
  EXPECT_EQ(text_of(step),
            R"({"kind":"assistant","content":"done","tool":"bash","success":true,"output":"ok","id":"t1"})");
}

// A page is answered as text written from the records; it must be the text of their value.
TEST(CliRecordsJson, PageTextIsTheValuesTextByteForByte) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  CliHistoryResult page;
  EXPECT_EQ(history_json_text(page).text(), text_of(page));
  page.messages.push_back({.role = "user", .content = "quote\" back\\ tab\t nl\n \x01 \x7f ü 🚀", .timestamp = 1.5e12});
  // Invalid bytes stand in the middle, and the text ends after two bytes of a three-byte
  // character, so both a bad byte and a cut-off sequence are covered.
  CliChatMessage tool{.role = "assistant", .content = "bad \xff\xfe bytes, cut \xe2\x82", .timestamp = nan};
  tool.kind = std::string(KIND_TOOL);
  tool.tool = "bash";
  tool.success = true;
  // A long run of plain characters with an escape character near its end: the part after the long
  // run needs escaping too.
  tool.output = std::string(70000, 'o') + "\x1b[31m";
  tool.model = "m/ü";
  tool.session_id = "s-1";
  // Edge values for number formatting: the largest unsigned 64-bit count, a negative duration, a
  // negative zero, and a set zero that must not be taken for an unset field. Designated
  // initialisers have to follow the order in which the struct declares its fields.
  tool.stats = MessageStats{.agent = "a",
                            .duration_ms = -3,
                            .tokens_in = 18446744073709551615u,
                            .tok_per_sec = 0.1,
                            .cost = -0.0,
                            .cache_write = 0};
  page.messages.push_back(tool);
  // The literal has more digits than a double can hold at this size, so both routes must print the
  // same rounded value.
  page.messages.push_back({.role = "assistant", .content = "", .timestamp = 1704164645.123456789});
  for (bool truncated : {false, true}) {
    for (bool more : {false, true}) {
      page.truncated = truncated;
      page.has_more = more;
      // usage is present exactly when has_more is true, so the four rounds cover pages with and
      // without it under both values of truncated.
      page.usage = more ? std::optional<MessageStats>(MessageStats{.cost = 1e-300}) : std::nullopt;
      EXPECT_EQ(history_json_text(page).text(), velkor::bridge::json_text(to_json(page)));
      EXPECT_EQ(history_json_text(page).text(), text_of(page));
    }
  }
}

TEST(CliRecordsOrder, SessionsNewestFirstAndStable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // a and c share the time 1 and must keep their input order behind b and d; an unstable sort
  // could swap them.
  std::vector<CliSession> s = {{.id = "a", .updated_at = 1},
                               {.id = "b", .updated_at = 3},
                               {.id = "c", .updated_at = 1},
                               {.id = "d", .updated_at = 2}};
  sort_sessions_newest_first(s);
  std::vector<std::string> ids;
  for (const auto& x : s) ids.push_back(x.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "d", "a", "c"}));

  // A NaN never moves: it compares equal to both neighbours.
  std::vector<CliSession> n = {{.id = "x", .updated_at = nan}, {.id = "y", .updated_at = nan}};
  sort_sessions_newest_first(n);
  EXPECT_EQ(n[0].id, "x");
  EXPECT_EQ(n[1].id, "y");
}

TEST(CliRecordsOrder, Variants) {
  // Known names sort by strength and unknown ones follow alphabetically, so "turbo" lands after
  // "max". Matching is case-sensitive: "High" below counts as unknown and comes before "alpha"
  // because capitals have lower byte values.
  std::vector<std::string> v = {"max", "low", "turbo", "none", "high"};
  sort_variants(v);
  EXPECT_EQ(v, (std::vector<std::string>{"none", "low", "high", "max", "turbo"}));
  std::vector<std::string> w = {"High", "zeta", "max", "alpha", "xhigh", "default", "medium", "minimal"};
  sort_variants(w);
  EXPECT_EQ(w, (std::vector<std::string>{"minimal", "medium", "default", "xhigh", "max", "High", "alpha", "zeta"}));
}

TEST(CliSessionId, SafeIds) {
  struct Case {
    std::string id;
    bool safe;
  };
  // The length limit is 128 inclusive. A single dot passes but two in a row do not, and a dash is
  // refused only at the front, where a command line would read the id as an option. Separators,
  // spaces, colons and non-ASCII bytes are refused. The last id is built with an explicit length,
  // since a plain literal would end at its zero byte and test just "a".
  const std::vector<Case> cases = {
      {"", false},
      {std::string(128, 'a'), true},
      {std::string(129, 'a'), false},
      {"a..b", false},
      {"a.b", true},
      {".", true},
      {"ses_01-AB.c", true},
      {"-", false},
      {"--version", false},
      {"-last", false},
      {"a-", true},
      {"a/b", false},
      {"a\\b", false},
      {"a b", false},
      {"a:b", false},
      {"caf\xc3\xa9", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_safe_session_id(c.id), c.safe) << c.id;
}

}  // namespace
