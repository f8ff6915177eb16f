// Decoding of every value kind, through a command whose parameters cover them all.
#include <future>

#include <gtest/gtest.h>

#include "bridge/bridge_fixture.h"

namespace velkor {
namespace {

using bridge::Bytes;
using bridge::Lane;
using bridge::TextMap;
using json = velkor::Json;

// Sends JSON arguments through a dispatcher to small commands that echo what they received, so
// each answer is either the decoded value or the decoder's error text. A command table ties a
// name, a lane and the JSON keys to a function, whose parameter types decide how each argument is
// decoded. Records such as this one list their members in a static fields function. The tests add
// their commands before the first call, since that is when the fixture builds its dispatcher.
// Later tests pass in repeated keys, compare two ways of taking the same arguments, and check key
// lists refused by the table.
struct Point {
  static constexpr std::string_view record_name = "Point";
  std::int64_t x = 0;
  std::optional<std::string> label;
  template <class F>
  static void fields(F&& field, Point& p) {
    // The order here is also the order of the array form: [4, "p"] sets x to 4 and label to "p".
    // Only label may be missing from an object, because it is optional, but an array must hold an
    // element for both.
    field("x", p.x);
    field("label", p.label);
  }
};

// A record with second names whose argument refuses keys the call's text named twice.
struct Clip {
  static constexpr std::string_view record_name = "Clip";
  // Without this member, repeated keys reported for the argument are ignored, as they are for
  // Point.
  static constexpr bool strict_keys = true;
  std::string audio;
  std::optional<std::string> mime;
  template <class F>
  static void fields(F&& field, Clip& c) {
    // Either name fills the member, but error texts use the first: a repeated mimeType is reported
    // as mime.
    field({"audio", "audioB"}, c.audio);
    field({"mime", "mimeType"}, c.mime);
  }
};

// Takes a plain record beside the strict one, so a test can repeat keys in either argument. An
// absent point is answered as -1, which no case sends as x.
Result<json> echo_clip(Clip c, std::optional<Point> p) {
  return json{{"audio", c.audio}, {"mime", c.mime ? json(*c.mime) : json(nullptr)}, {"point", p ? p->x : -1}};
}

// One function body serves all the single-value commands. The branches cover types whose answer is
// built by hand; the last one hands the value straight to the JSON library.
template <class T>
Result<json> echo(T v) {
  if constexpr (std::is_same_v<T, Point>) {
    json j{{"x", v.x}, {"label", nullptr}};
    if (v.label) j["label"] = *v.label;
    return j;
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    // A marker text stands for an empty optional, so the cases can show that a missing key and an
    // explicit null decode alike.
    return v ? json(*v) : json("<absent>");
  } else if constexpr (std::is_same_v<T, bridge::PathArg>) {
    // The cast picks the string base, so the answer is plain JSON text.
    return json(static_cast<const std::string&>(v));
  } else if constexpr (std::is_same_v<T, bridge::LineArg>) {
    return json(static_cast<const std::string&>(v));
  } else if constexpr (std::is_same_v<T, std::vector<bridge::PathArg>>) {
    // Copies the elements into ordinary strings first, for the same reason as the single path
    // above.
    return json(std::vector<std::string>(v.begin(), v.end()));
  } else {
    return json(v);
  }
}

// One row of the table below. An empty error means the call must succeed and want is compared;
// otherwise want is unused and the text must match in full.
struct Case {
  const char* command;
  json args;
  json want;          // expected answer when `error` is empty
  std::string error;  // expected error text
};

class DecodeTest : public ::testing::Test {
 protected:
  // Runs before each test of the fixture, so every test starts with a fresh table holding these
  // commands and may add its own before calling.
  void SetUp() override {
    auto& t = f.table;
    using bridge::keys;
    t.add<&echo<std::string>>("text", Lane::Sync, keys("value"));
    t.add<&echo<bool>>("flag", Lane::Sync, keys("value"));
    t.add<&echo<std::uint16_t>>("u16", Lane::Sync, keys("cols"));
    t.add<&echo<std::uint32_t>>("u32", Lane::Sync, keys("value"));
    t.add<&echo<std::int64_t>>("i64", Lane::Sync, keys("value"));
    t.add<&echo<std::size_t>>("size", Lane::Sync, keys("index"));
    t.add<&echo<float>>("f32", Lane::Sync, keys("value"));
    t.add<&echo<std::vector<std::string>>>("list", Lane::Sync, keys("items"));
    // The one command here on the asynchronous lane; call hands back its answer in the same way as
    // for the others.
    t.add<&echo<Bytes>>("bytes", Lane::Async, keys("data"));
    t.add<&echo<TextMap>>("env", Lane::Sync, keys("env"));
    t.add<&echo<Point>>("record", Lane::Sync, keys("point"));
    t.add<&echo<std::optional<std::string>>>("opt", Lane::Sync, keys("terminalId"));
    t.add<&echo<bridge::PathArg>>("path", Lane::Sync, keys("path"));
    t.add<&echo<bridge::LineArg>>("line", Lane::Sync, keys("host"));
    t.add<&echo<std::vector<bridge::PathArg>>>("paths", Lane::Sync, keys("paths"));
  }
  test::BridgeFixture f;
};

TEST_F(DecodeTest, EveryKindDecodesOrAnswersTheDecoderText) {
  const std::string ia = "invalid args ";
  // Numbers are judged by kind first, then by range. 70000 is an integer too large for u16, so it
  // is an invalid value, while 1.5 and even 2.0 are an invalid type for u32. The other way round,
  // integer 2 is accepted for f32. The i64 row uses -9007199254740993, which is one past the 53
  // bits a double holds exactly, so a detour through floating point would change it. Strings with
  // a NUL are built with an explicit length, as in 13 + 1 + 4 = 18, because a plain literal would
  // end at the NUL.
  const std::vector<Case> cases = {
      {"text", {{"value", "héllo"}}, "héllo", ""},
      {"text",
       {{"value", 5}},
       nullptr,
       "invalid args `value` for command `text`: invalid type: integer `5`, expected a string"},
      {"text",
       {{"value", nullptr}},
       nullptr,
       "invalid args `value` for command `text`: invalid type: null, expected a string"},
      {"text", json::object(), nullptr,
       "invalid args `value` for command `text`: command text missing required key value"},
      {"flag", {{"value", true}}, true, ""},
      {"flag",
       {{"value", "true"}},
       nullptr,
       "invalid args `value` for command `flag`: invalid type: string \"true\", expected a boolean"},
      {"u16", {{"cols", 65535}}, 65535, ""},
      {"u16",
       {{"cols", 70000}},
       nullptr,
       "invalid args `cols` for command `u16`: invalid value: integer `70000`, expected u16"},
      {"u32",
       {{"value", -1}},
       nullptr,
       "invalid args `value` for command `u32`: invalid value: integer `-1`, expected u32"},
      {"u32",
       {{"value", 1.5}},
       nullptr,
       "invalid args `value` for command `u32`: invalid type: floating point `1.5`, expected u32"},
      {"u32",
       {{"value", 2.0}},
       nullptr,
       "invalid args `value` for command `u32`: invalid type: floating point `2.0`, expected u32"},
      {"u32", {{"value", 4294967295u}}, 4294967295u, ""},
      {"i64", {{"value", -9007199254740993LL}}, -9007199254740993LL, ""},
      {"i64",
       {{"value", 18446744073709551615ull}},
       nullptr,
       "invalid args `value` for command `i64`: invalid value: integer `18446744073709551615`, expected i64"},
      {"size", {{"index", 3}}, 3, ""},
      {"size",
       {{"index", -3}},
       nullptr,
       "invalid args `index` for command `size`: invalid value: integer `-3`, expected usize"},
      {"f32", {{"value", 2}}, 2.0, ""},
      {"f32", {{"value", 0.5}}, 0.5, ""},
      {"f32",
       {{"value", "0.5"}},
       nullptr,
       "invalid args `value` for command `f32`: invalid type: string \"0.5\", expected f32"},
      {"list", {{"items", {"a", "b"}}}, {"a", "b"}, ""},
      {"list",
       {{"items", {"a", 1}}},
       nullptr,
       "invalid args `items` for command `list`: invalid type: integer `1`, expected a string"},
      {"list",
       {{"items", "a"}},
       nullptr,
       "invalid args `items` for command `list`: invalid type: string \"a\", expected a sequence"},
      {"bytes", {{"data", {0, 127, 255}}}, {0, 127, 255}, ""},
      {"bytes",
       {{"data", {0, 256}}},
       nullptr,
       "invalid args `data` for command `bytes`: invalid value: integer `256`, expected u8"},
      {"env", {{"env", {{"A", "1"}, {"B", ""}}}}, {{"A", "1"}, {"B", ""}}, ""},
      {"env",
       {{"env", {{"A", 1}}}},
       nullptr,
       "invalid args `env` for command `env`: invalid type: integer `1`, expected a string"},
      {"env",
       {{"env", {"A"}}},
       nullptr,
       "invalid args `env` for command `env`: invalid type: sequence, expected a map"},
      {"record", {{"point", {{"x", 4}}}}, {{"x", 4}, {"label", nullptr}}, ""},
      {"record", {{"point", {{"x", 4}, {"label", "p"}, {"extra", true}}}}, {{"x", 4}, {"label", "p"}}, ""},
      {"record",
       {{"point", {{"label", "p"}}}},
       nullptr,
       "invalid args `point` for command `record`: missing field `x`"},
      {"record",
       {{"point", 7}},
       nullptr,
       "invalid args `point` for command `record`: invalid type: integer `7`, expected struct Point"},
      // The same record as an array of its members' values, every member present.
      {"record", {{"point", {4, "p"}}}, {{"x", 4}, {"label", "p"}}, ""},
      {"record", {{"point", {4, nullptr}}}, {{"x", 4}, {"label", nullptr}}, ""},
      {"record",
       {{"point", {4}}},
       nullptr,
       "invalid args `point` for command `record`: invalid length 1, expected struct Point with 2 elements"},
      {"record",
       {{"point", json::array()}},
       nullptr,
       "invalid args `point` for command `record`: invalid length 0, expected struct Point with 2 elements"},
      {"record",
       {{"point", {4, "p", true}}},
       nullptr,
       "invalid args `point` for command `record`: invalid length 3, expected fewer elements in array"},
      // Members are read before the length is judged, as a stream reader meets them.
      {"record",
       {{"point", {"4", "p", true}}},
       nullptr,
       "invalid args `point` for command `record`: invalid type: string \"4\", expected i64"},
      {"record",
       {{"point", "x"}},
       nullptr,
       "invalid args `point` for command `record`: invalid type: string \"x\", expected struct Point"},
      {"opt", json::object(), "<absent>", ""},
      {"opt", {{"terminalId", nullptr}}, "<absent>", ""},
      {"opt", {{"terminalId", "t1"}}, "t1", ""},
      {"opt", {{"terminal_id", "t1"}}, "<absent>", ""},  // the snake_case spelling is just an unknown member
      // Arguments that are no object are refused, as a required key would be missing.
      {"opt", json::array(), nullptr,
       "invalid args `terminalId` for command `opt`: invalid type: sequence, expected a map"},
      {"opt", 5, nullptr, "invalid args `terminalId` for command `opt`: invalid type: integer `5`, expected a map"},
      {"opt", nullptr, nullptr, "invalid args `terminalId` for command `opt`: invalid type: null, expected a map"},
      {"text", json::array({"x"}), nullptr,
       "invalid args `value` for command `text`: command text missing required key value"},
      {"opt",
       {{"terminalId", 1}},
       nullptr,
       "invalid args `terminalId` for command `opt`: invalid type: integer `1`, expected a string"},
      // The system would read a path only up to its NUL: refused, never cut short.
      {"path", {{"path", "/etc/hostname"}}, "/etc/hostname", ""},
      {"path",
       {{"path", std::string("/etc/hostname\0.png", 18)}},
       nullptr,
       "invalid args `path` for command `path`: invalid value: string \"/etc/hostname\\u0000.png\", expected a path "
       "without NUL bytes"},
      {"path",
       {{"path", std::string("\0", 1)}},
       nullptr,
       "invalid args `path` for command `path`: invalid value: string \"\\u0000\", expected a path without NUL bytes"},
      {"line", {{"host", "db.example"}}, "db.example", ""},
      {"line",
       {{"host", std::string("db\0-c", 5)}},
       nullptr,
       "invalid args `host` for command `line`: invalid value: string \"db\\u0000-c\", expected text without NUL "
       "bytes"},
      {"path",
       {{"path", 5}},
       nullptr,
       "invalid args `path` for command `path`: invalid type: integer `5`, expected a string"},
      {"paths", {{"paths", {"a", "b c"}}}, {"a", "b c"}, ""},
      {"paths",
       {{"paths", {"a", std::string("b\0", 2)}}},
       nullptr,
       "invalid args `paths` for command `paths`: invalid value: string \"b\\u0000\", expected a path without NUL "
       "bytes"},
  };
  for (const auto& c : cases) {
    // Names the command and its arguments in any failure, since every row shares the assertions
    // below.
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    auto r = f.call(c.command, c.args);
    if (c.error.empty()) {
      // The message is evaluated only when the assertion fails, which is exactly when the result
      // holds an error. The opposite branch prints the value on the same grounds.
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(*r, c.want);
    } else {
      ASSERT_FALSE(r.has_value()) << r->dump();
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

// Repeats reach the decoder in two ways: two names of one member both present in the JSON object,
// or a list handed over beside the JSON. Both must end in the same duplicate field text.
TEST_F(DecodeTest, StrictRecordsRefuseRepeatedKeysAndReadSecondNames) {
  // Added before f.d() is first called in this test, so the dispatcher is built over a table that
  // already has it.
  f.table.add<&echo_clip>("clip", Lane::Sync, bridge::keys("clip", "point"));
  using R = bridge::RepeatedKey;
  // Every refusal blames the clip argument, even when the repeated key is clip itself or the args
  // object around it.
  const std::string pre = "invalid args `clip` for command `clip`: ";
  // Like Case, an empty error selects the comparison with want. The list of repeats is separate
  // because a parsed object keeps one value per key and can no longer show that a key came twice.
  struct StrictCase {
    json args;
    std::vector<R> repeated;  // as the page hub found them in the call's text
    json want;
    std::string error;
  } cases[] = {
      {{{"clip", {{"audio", "a"}}}}, {}, {{"audio", "a"}, {"mime", nullptr}, {"point", -1}}, ""},
      {{{"clip", {{"audioB", "a"}, {"mimeType", "m"}}}}, {}, {{"audio", "a"}, {"mime", "m"}, {"point", -1}}, ""},
      {{{"clip", {"a", "m"}}}, {}, {{"audio", "a"}, {"mime", "m"}, {"point", -1}}, ""},
      // Both names in one object is one key named twice; the text names the key.
      {{{"clip", {{"audio", "a"}, {"audioB", "b"}}}}, {}, nullptr, pre + "duplicate field `audio`"},
      {{{"clip", {{"audio", "a"}, {"mime", "m"}, {"mimeType", "n"}}}}, {}, nullptr, pre + "duplicate field `mime`"},
      {{{"clip", {{"mimeType", "m"}}}}, {}, nullptr, pre + "missing field `audio`"},
      // Repeats the reader of the text saw, wherever they concern the argument.
      {{{"clip", {{"audio", "a"}}}}, {R{"clip", "audio", 1}}, nullptr, pre + "duplicate field `audio`"},
      {{{"clip", {{"audio", "a"}}}}, {R{"clip", "mimeType", 1}}, nullptr, pre + "duplicate field `mime`"},
      {{{"clip", {{"audio", "a"}}}}, {R{"clip", "X", 3}}, nullptr, pre + "duplicate field `X`"},
      {{{"clip", {{"audio", "a"}}}}, {R{"clip", "clip", 0}}, nullptr, pre + "duplicate field `clip`"},
      {{{"clip", {{"audio", "a"}}}}, {R{"", "args", 0}}, nullptr, pre + "duplicate field `args`"},
      // Another argument's repeat does not concern the record, and a record that does not ask
      // for strict keys reads the value it was given.
      {{{"clip", {{"audio", "a"}}}, {"point", {{"x", 2}}}},
       {R{"point", "x", 1}, R{"point", "point", 0}},
       {{"audio", "a"}, {"mime", nullptr}, {"point", 2}},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    // The call helper accepts only JSON, so the arguments are put together here with their repeats
    // and passed to invoke directly.
    bridge::CallArgs args;
    args.json = c.args;
    args.repeated = c.repeated;
    // The answer comes through a callback, so a promise carries it back. The callback refers to
    // this local variable, and waiting on the future keeps it in scope until the answer has been
    // set.
    std::promise<Result<json>> done;
    f.d().invoke("clip", std::move(args), [&](Result<json> r) { done.set_value(std::move(r)); });
    auto r = done.get_future().get();
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(*r, c.want);
    } else {
      ASSERT_FALSE(r.has_value()) << r->dump();
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

// A record read from the call's own keys, as sftp::Target is.
struct Login {
  static constexpr std::string_view record_name = "Login";
  // The members are looked up among the call's top-level keys, next to path, and not inside an
  // object of their own.
  static constexpr bool flat_keys = true;
  std::string host;
  std::uint16_t port = 0;
  std::string user;
  std::optional<std::string> pw;
  std::optional<std::string> key;
  template <class F>
  static void fields(F&& field, Login& l) {
    // Members are checked in this order, so when both port and user are missing, the text names
    // port. It has to match the order of the loose parameters for the comparison below to hold.
    field("host", l.host);
    field("port", l.port);
    field("user", l.user);
    field("pw", l.pw);
    field("key", l.key);
  }
};

// Both forms of the command build their answer here, so a difference between two answers can come
// only from decoding. Absent optionals are written as null.
json login_json(const std::string& host, std::uint16_t port, const std::string& user,
                const std::optional<std::string>& pw, const std::optional<std::string>& key, const std::string& path) {
  return json{{"host", host},
              {"port", port},
              {"user", user},
              {"pw", pw ? json(*pw) : json(nullptr)},
              {"key", key ? json(*key) : json(nullptr)},
              {"path", path}};
}
// The same command twice: with the five values loose, and with the login read as one.
Result<json> loose_between(std::string host, std::uint16_t port, std::string user, std::string path,
                           std::optional<std::string> pw, std::optional<std::string> key) {
  return login_json(host, port, user, pw, key, path);
}
// Same values as loose_between, but path comes last. Since arguments are decoded in order, moving
// it changes which of two faults is reported.
Result<json> loose_first(std::string host, std::uint16_t port, std::string user, std::optional<std::string> pw,
                         std::optional<std::string> key, std::string path) {
  return login_json(host, port, user, pw, key, path);
}
// Serves both commands; where path is checked is left to the key list given to the table.
Result<json> with_login(Login l, std::string path) { return login_json(l.host, l.port, l.user, l.pw, l.key, path); }

// The loose commands act as the reference: each input goes to both bridges, and the answers or
// error texts must be identical. A new case therefore needs no expected text.
TEST(DecodeFlatRecord, ReadsAndRefusesExactlyAsItsLooseKeysWould) {
  using bridge::keys;
  // This name labels the record in the key list; no call below contains a login key.
  constexpr auto login = bridge::Key::flat_record("login");
  // Two bridges, because both forms must be registered under the same command names, which appear
  // in the error texts.
  test::BridgeFixture loose;
  test::BridgeFixture flat;
  loose.table.add<&loose_between>("between", Lane::Sync, keys("host", "port", "user", "path", "pw", "key"));
  loose.table.add<&loose_first>("first", Lane::Sync, keys("host", "port", "user", "pw", "key", "path"));
  // Here path is checked between the record's required members and its optional ones, giving the
  // loose order host, port, user, path, pw, key. Without checked_after, the whole record is
  // checked before path, as in the command below.
  flat.table.add<&with_login>("between", Lane::Sync, keys(login.checked_after("path"), "path"));
  flat.table.add<&with_login>("first", Lane::Sync, keys(login, "path"));
  const json good = {{"host", "h"}, {"port", 22}, {"user", "u"}, {"pw", "p"}, {"key", nullptr}, {"path", "/x"}};
  // Builds a variant of the good arguments: changes are applied first, then keys are dropped, so a
  // key given in both would end up missing.
  auto with = [&](std::initializer_list<std::pair<const char*, json>> changes, std::vector<std::string> drop = {}) {
    json j = good;
    for (const auto& [k, v] : changes) j[k] = v;
    for (const auto& k : drop) j.erase(k);
    return j;
  };
  // Covers valid input, single faults, pairs of faults and arguments that are no object. The pairs
  // matter most, since only they reveal the order of the checks: with a wrong host, a wrong pw and
  // no path, both forms must complain about host.
  const json cases[] = {
      good,
      with({{"pw", nullptr}, {"key", "~/.ssh/id"}}),
      with({}, {"pw", "key"}),
      with({}, {"host"}),
      with({}, {"port", "user"}),
      with({{"port", 70000}}),
      with({{"port", "22"}}),
      with({{"user", 5}}),
      with({{"pw", 5}}),
      with({{"key", json::array()}}),
      with({{"pw", true}}, {"path"}),
      with({{"key", 1}, {"path", 2}}),
      with({{"pw", 1}, {"key", 2}}),
      with({{"host", 1}, {"pw", 2}}, {"path"}),
      json::array({"h", 22}),
      json(7),
  };
  for (const char* command : {"between", "first"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(command) + " " + c.dump());
      auto want = loose.call(command, c);
      auto got = flat.call(command, c);
      // Stops here if one side succeeded and the other failed, because the lines below read both
      // results as the same kind.
      ASSERT_EQ(got.has_value(), want.has_value()) << (want ? want->dump() : want.error());
      if (want) EXPECT_EQ(*got, *want);
      else EXPECT_EQ(got.error(), want.error());
    }
  }
  // The double faults: which key the text names depends on where the table put the keys.
  EXPECT_EQ(flat.call("between", with({{"pw", true}}, {"path"})).error(),
            "invalid args `path` for command `between`: command between missing required key path");
  // The same faulty arguments as above now blame pw, because this table checks the optional
  // members before path.
  EXPECT_EQ(flat.call("first", with({{"pw", true}}, {"path"})).error(),
            "invalid args `pw` for command `first`: invalid type: boolean `true`, expected a string");
}

// These two exist only for their parameter types, which the table compares with the key list;
// neither is ever called.
Result<void> takes_text(std::string) { return {}; }
Result<void> takes_login(Login, std::string) { return {}; }

// A mismatch between parameters and keys is thrown when the command is added, before any call can
// reach it.
TEST(DecodeFlatRecord, TableRefusesAKeyListThatDoesNotPlaceIt) {
  using bridge::keys;
  constexpr auto login = bridge::Key::flat_record("login");
  bridge::CommandTable t;
  // A flat record key is given to a parameter that is a plain string.
  EXPECT_THROW(t.add<&takes_text>("a", Lane::Sync, keys(login)), std::logic_error);
  // The reverse: a flat record parameter is given an ordinary key.
  EXPECT_THROW(t.add<&takes_login>("b", Lane::Sync, keys("login", "path")), std::logic_error);
  // The key to check after must itself be in the list, and elsewhere is not.
  EXPECT_THROW(t.add<&takes_login>("c", Lane::Sync, keys(login.checked_after("elsewhere"), "path")), std::logic_error);
  EXPECT_NO_THROW(t.add<&takes_login>("e", Lane::Sync, keys(login.checked_after("path"), "path")));
}

// Pins the wording that invalid type errors use for the value they met. Scalars are shown with
// their value, while arrays and objects are only named, so their contents stay out of the message.
TEST(DecodeFound, DescribesWhatItFound) {
  EXPECT_EQ(bridge::describe_found(json(nullptr)), "null");
  EXPECT_EQ(bridge::describe_found(json(false)), "boolean `false`");
  // Text is quoted and escaped as in JSON: the three characters a"b are shown as "a\"b".
  EXPECT_EQ(bridge::describe_found(json("a\"b")), "string \"a\\\"b\"");
  EXPECT_EQ(bridge::describe_found(json::array()), "sequence");
  EXPECT_EQ(bridge::describe_found(json::object()), "map");
  EXPECT_EQ(bridge::describe_found(json(-2.25)), "floating point `-2.25`");
}

}  // namespace
}  // namespace velkor
