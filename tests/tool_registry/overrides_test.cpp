// The user's overrides: their stored text, the three changes, the counts they clear, the dump.
#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tool_registry/tool_registry.h"

namespace velkor::tool_registry {
namespace {

// The registry is state shared by the whole process, so the fixture empties it before and after
// each test. Both calls are needed, because installing empty overrides leaves the counts of
// unknown names as they were.
class Overriding : public ::testing::Test {
 protected:
  void SetUp() override {
    apply_overrides_json(std::nullopt);
    clear_unknown();
  }
  void TearDown() override { SetUp(); }
  // The helpers are static, so the case lambdas below can call them without capturing the fixture.
  static Overrides current() { return dump().overrides; }
  static UnknownMap unknown() { return unknown_map().value; }
  // Looking a name up is what counts it: each unknown lookup adds one for this agent and spelling.
  // The check also makes sure that the name really is unknown before a test relies on its count.
  static void seen(const std::string& agent, const std::string& raw, int times = 1) {
    for (int i = 0; i < times; ++i) ASSERT_EQ(canonicalize(agent, raw).kind, MatchKind::Unknown) << raw;
  }
};

TEST_F(Overriding, IgnoringZorpGivesTheEightLineText) {
  auto change = ignore_unknown("zorp");
  ASSERT_TRUE(change);
  // A change has two lists, the stored names taken away and then those put in. For an ignored
  // name, the agent and the tool are empty.
  EXPECT_EQ(*change, (OverridesChange{{}, {StoredName{"ignored", "", "zorp", ""}}}));
  // The text is indented by two, empty parts stay on one line, and no newline follows the last
  // brace.
  EXPECT_EQ(overrides_text(current()),
            "{\n"
            "  \"map\": {},\n"
            "  \"global\": {},\n"
            "  \"rename\": {},\n"
            "  \"ignored\": [\n"
            "    \"zorp\"\n"
            "  ]\n"
            "}");
}

TEST_F(Overriding, TextOfEveryPartReadsBackTheSame) {
  // Rename and one ignored name come in through the stored text, the other two parts through
  // changes, so that all four parts are filled.
  apply_overrides_json(R"({"rename": {"a": "b"}, "ignored": ["x"]})");
  ASSERT_TRUE(upsert_override("Cline", "zorp", "read_file"));
  ASSERT_TRUE(upsert_override(std::nullopt, "blip", "web_fetch"));
  const auto text = overrides_text(current());
  auto back = overrides_from_text(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, current());
  EXPECT_EQ(back->rename.at("a"), "b");
  EXPECT_EQ(text.back(), '}');
  // The rows of the store read back the same.
  EXPECT_EQ(overrides_from_names(stored_names(current())), current());
}

// A name that is not UTF-8 used to make the write fail and answer "{}", which the caller then
// stored over every override.
TEST_F(Overriding, ANameThatIsNotUtf8StillGivesTheWholeText) {
  ASSERT_TRUE(upsert_override(std::nullopt, "keep", "read_file"));
  ASSERT_TRUE(upsert_override("amp", "bad\xff", "web_search"));
  const auto text = overrides_text(current());
  auto back = overrides_from_text(text);
  ASSERT_TRUE(back) << text;
  EXPECT_EQ(back->global.at("keep"), "read_file");
  // The byte that is not UTF-8 comes back as the replacement character, three bytes long, so the
  // name read back is not the one that was put in.
  EXPECT_EQ(back->map.at("amp").at("bad\xEF\xBF\xBD"), "web_search");
}

// Unknown keys are passed over and absent parts count as empty. A key named twice at any depth, a
// wrong type, a root that is no object or anything after the closing brace refuses the whole text,
// and no part of it is kept.
TEST(OverridesText, StrictReading) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"({})", true},
      {R"({"global": {"a": "read_file"}, "other": [1, 2]})", true},
      {R"({"map": {"amp": {}}, "ignored": []})", true},
      {R"({"ignored": ["a"], "ignored": ["b"]})", false},
      {R"({"map": {"amp": {"a": "read_file", "a": "web_fetch"}}})", false},
      {R"({"global": {"a": 1}})", false},
      {R"({"global": []})", false},
      {R"({"map": {"amp": "read_file"}})", false},
      {R"({"rename": {"a": null}})", false},
      {R"({"ignored": "zorp"})", false},
      {R"({"ignored": [1]})", false},
      {R"([])", false},
      {R"({"global": {}} x)", false},
      {"not json", false},
  };
  for (const auto& [text, readable] : cases) EXPECT_EQ(overrides_from_text(text).has_value(), readable) << text;
}

// The cases share one registry within a single test, so each must start from an emptied one. They
// are lambdas so that a fatal check leaves just its own case and the later ones still run.
TEST_F(Overriding, EdgeCases) {
  struct Case {
    const char* what;
    std::function<void()> run;
  };
  const std::vector<Case> cases = {
      {"upsert with an agent maps for that agent and clears its unknown key only",
       [] {
         seen("cline", "zorp");
         seen("amp", "zorp");
         // The agent is trimmed and lowercased before it is stored, hence the key "cline" below.
         ASSERT_TRUE(upsert_override(" Cline ", "zorp", "read_file"));
         EXPECT_EQ(current().map.at("cline").at("zorp"), "read_file");
         EXPECT_EQ(unknown(), (UnknownMap{{{"amp", "zorp"}, 1}}));
         EXPECT_EQ(canonicalize("cline", "zorp"), (ToolMatch{"zorp", "read_file", "read", MatchKind::Alias}));
       }},
      {"upsert without an agent is global and clears the name for every agent in any case",
       [] {
         seen("cline", "zorp");
         seen("amp", "ZORP");
         // Starts with the same letters but is another name, so its count must survive; names are
         // compared whole.
         seen("amp", "zorpx");
         // An agent made of blanks is taken as no agent, so the mapping goes to the global part.
         ASSERT_TRUE(upsert_override(std::string("  "), "zorp", "read_file"));
         EXPECT_EQ(current().global.at("zorp"), "read_file");
         EXPECT_TRUE(current().map.empty());
         EXPECT_EQ(unknown(), (UnknownMap{{{"amp", "zorpx"}, 1}}));
       }},
      {"a canonical name in another case is refused first",
       [] {
         // Both arguments are wrong here. The error names the tool, which shows that the tool is
         // checked before the raw name.
         auto r = upsert_override(std::nullopt, " ", "Read_File");
         ASSERT_FALSE(r);
         EXPECT_EQ(r.error(), "Unknown canonical tool: Read_File");
         // Tool names are not trimmed, and the message repeats the argument as it came, hence the
         // two blanks.
         EXPECT_EQ(upsert_override(std::nullopt, "x", " read_file").error(), "Unknown canonical tool:  read_file");
         EXPECT_EQ(current(), Overrides{});
       }},
      {"a blank raw name is refused",
       [] {
         EXPECT_EQ(upsert_override("amp", " \t", "read_file").error(), "Raw tool name is empty");
         EXPECT_EQ(ignore_unknown("  ").error(), "Raw tool name is empty");
         EXPECT_EQ(current(), Overrides{});
       }},
      {"upsert takes an ignored name off the list in any case",
       [] {
         ASSERT_TRUE(ignore_unknown("Zorp"));
         ASSERT_TRUE(ignore_unknown("other"));
         auto change = upsert_override(std::nullopt, "ZORP", "read_file");
         ASSERT_TRUE(change);
         // The name taken off the list is reported in its stored spelling, "Zorp", and the new
         // mapping in the caller's, "ZORP". Whoever keeps the stored rows can thus find the exact
         // one to delete.
         EXPECT_EQ(*change, (OverridesChange{{StoredName{"ignored", "", "Zorp", ""}},
                                             {StoredName{"global", "", "ZORP", "read_file"}}}));
         EXPECT_EQ(current().ignored, std::vector<std::string>{"other"});
       }},
      {"removing an agent's last name removes the agent",
       [] {
         ASSERT_TRUE(upsert_override("amp", "a", "read_file"));
         ASSERT_TRUE(upsert_override("amp", "b", "read_file"));
         remove_override(" AMP ", "a");
         EXPECT_EQ(current().map.at("amp").size(), 1u);
         // A removed mapping is reported with an empty tool, though it pointed to read_file. Agent
         // and name are given as stored, without the caller's blanks.
         EXPECT_EQ(remove_override("amp", " b "), (OverridesChange{{StoredName{"map", "amp", "b", ""}}, {}}));
         // No empty map is left behind for the agent.
         EXPECT_TRUE(current().map.empty());
       }},
      {"removing what is not there changes nothing and says so",
       [] {
         ASSERT_TRUE(upsert_override(std::nullopt, "a", "read_file"));
         seen("amp", "zorp");
         ASSERT_TRUE(ignore_unknown("q"));
         auto before = current();
         EXPECT_EQ(remove_override(std::nullopt, "nothing"), OverridesChange{});
         EXPECT_EQ(remove_override("amp", ""), OverridesChange{});
         EXPECT_EQ(current(), before);
         // Taking a mapping away touches nothing else: the ignored name and the count of "zorp"
         // are both still there afterwards.
         remove_override(std::nullopt, "a");
         EXPECT_TRUE(current().global.empty());
         EXPECT_EQ(current().ignored, std::vector<std::string>{"q"});
         EXPECT_EQ(unknown().size(), 1u);
       }},
      {"ignoring a name already ignored in another case changes nothing and still answers",
       [] {
         ASSERT_TRUE(ignore_unknown("zorp"));
         seen("amp", "ZoRp");  // matched, not counted
         auto change = ignore_unknown("ZORP");
         ASSERT_TRUE(change);
         // An empty change is a success and means that there is nothing to store. The first
         // spelling stays on the list.
         EXPECT_EQ(*change, OverridesChange{});
         EXPECT_EQ(current().ignored, std::vector<std::string>{"zorp"});
         EXPECT_TRUE(unknown().empty());
       }},
      {"ignoring clears the name's counts for every agent",
       [] {
         seen("amp", "zorp");
         seen("cline", "Zorp");
         seen("cline", "other");
         ASSERT_TRUE(ignore_unknown(" ZORP "));
         EXPECT_EQ(unknown(), (UnknownMap{{{"cline", "other"}, 1}}));
         // The stored name is trimmed but keeps its case, although the matching ignores case.
         EXPECT_EQ(current().ignored, std::vector<std::string>{"ZORP"});
       }},
      {"a stored text that names a key twice installs empty overrides",
       [] {
         ASSERT_TRUE(upsert_override(std::nullopt, "a", "read_file"));
         // The unreadable text does not leave the earlier overrides in force: "a" is gone, and the
         // good "global" part of the text is not used either.
         apply_overrides_json(R"({"global": {"b": "read_file"}, "ignored": ["x"], "ignored": ["y"]})");
         EXPECT_EQ(current(), Overrides{});
       }},
      {"a stored text with only global leaves the rest empty",
       [] {
         ASSERT_TRUE(upsert_override("amp", "a", "read_file"));
         ASSERT_TRUE(ignore_unknown("q"));
         // A stored text replaces the overrides and is not merged into them, so amp's mapping and
         // the ignored name disappear.
         apply_overrides_json(R"({"global": {"b": "web_fetch"}})");
         Overrides expected;
         expected.global["b"] = "web_fetch";
         EXPECT_EQ(current(), expected);
       }},
      {"a blank or absent stored text installs empty overrides and keeps the counts",
       [] {
         seen("amp", "zorp");
         ASSERT_TRUE(upsert_override(std::nullopt, "a", "read_file"));
         apply_overrides_json(std::string(" \n "));
         EXPECT_EQ(current(), Overrides{});
         // Just the overrides are replaced; the count of "zorp" remains.
         EXPECT_EQ(unknown().size(), 1u);
       }},
      {"clearing the counts leaves the overrides",
       [] {
         ASSERT_TRUE(upsert_override(std::nullopt, "a", "read_file"));
         seen("amp", "zorp");
         clear_unknown();
         EXPECT_TRUE(unknown().empty());
         EXPECT_EQ(current().global.size(), 1u);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The framework calls SetUp once for the whole test, so it is called here for each case;
    // without it one case's names and counts would leak into the next.
    SetUp();
    c.run();
  }
}

// A change touches its own name in the maps: after any run of changes, every name, the built-in
// ones and those sharing a key among them, reads as in a registry built whole from the overrides.
TEST_F(Overriding, ChangesInPlaceReadAsAWholeBuild) {
  // Names that share a normalized key ("read-it", "Read_It", "readit"), built-in aliases overridden
  // and given back ("Bash", "shell"), for all agents and for one.
  // and names the stored text must escape (a quote, a backslash, controls, a character of two
  // bytes).
  const std::vector<std::string> names = {"read-it", "Read_It", "readit",          "Bash",       "shell", "zorp",
                                          "Zorp",    "grep",    "q\"\\\n\x01\x7f", "caf\xc3\xa9"};
  // No value means a mapping for all agents.
  const std::vector<std::optional<std::string>> agents = {std::nullopt, "amp", "codex"};
  const std::vector<std::string> tools = {"read_file", "web_fetch", "run_command"};
  struct Step {
    int kind;  // 0 map, 1 unmap, 2 ignore
    std::size_t name, agent, tool;
  };
  std::vector<Step> steps;
  // A fixed start makes every run take the same steps, so the step number in a failure message can
  // be found again.
  std::uint32_t x = 7;
  const auto next = [&](std::size_t n) {
    // Unsigned arithmetic wraps round by definition, so the overflow is harmless. The lowest bits
    // of such a generator repeat after a few steps, which is why the next line drops eight of
    // them.
    x = x * 1103515245u + 12345u;
    return static_cast<std::size_t>((x >> 8) % n);
  };
  // The four draws stand in a braced list, which the language evaluates from left to right. In a
  // plain function call their order, and with it the steps, could differ between compilers.
  for (int i = 0; i < 400; ++i)
    steps.push_back({static_cast<int>(next(3)), next(names.size()), next(agents.size()), next(tools.size())});
  // Reads 3 agents times 10 names times 3 forms, 90 lookups. cline never gets a mapping of its own
  // here, so it shows the global ones alone. The two prefixed forms test names that merely contain
  // an overridden one.
  const auto reads = [&] {
    std::vector<ToolMatch> out;
    for (const char* agent : {"amp", "codex", "cline"}) {
      for (const auto& n : names) {
        for (const std::string& form : {n, "srv__" + n, "x" + n}) out.push_back(canonicalize(agent, form));
      }
    }
    return out;
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& st = steps[i];
    const auto& agent = agents[st.agent];
    if (st.kind == 0) ASSERT_TRUE(upsert_override(agent, names[st.name], tools[st.tool]));
    else if (st.kind == 1) remove_override(agent, names[st.name]);
    else ASSERT_TRUE(ignore_unknown(names[st.name]));
    // Checks after steps 19, 39 and so on up to 399, twenty times in all.
    if (i % 20 != 19) continue;
    // Must be read before the overrides are applied again below, since that builds the registry
    // anew and the state reached in place is gone.
    const auto in_place = reads();
    const Overrides now = current();
    EXPECT_EQ(overrides_text(now), overrides_to_json(now).dump(2, ' ', false, Json::error_handler_t::replace));
    // The following steps go on from this freshly built registry, so each check covers the twenty
    // changes since the last one.
    apply_overrides_json(overrides_text(now));
    EXPECT_EQ(current(), now) << i;
    EXPECT_EQ(reads(), in_place) << "after step " << i << ": " << overrides_text(now);
  }
}

// The stored text is written straight, as the value tree's dump would write it, bytes that are not
// UTF-8 mended alike.
TEST(OverridesText, IsTheTreesDump) {
  Overrides o;
  // Two kinds of bad bytes: one that never occurs in UTF-8, and a lead byte with nothing after it.
  // Others stand in an agent's name and in an ignored one, so each place is mended.
  o.global["bad\xff\xc3"] = "read_file";
  o.map["amp"]["q\"\\\n\x01"] = "web_fetch";
  o.map["codex\xfe"]["x"] = "grep";
  o.rename["a"] = "b";
  o.ignored = {"one\xff", "two"};
  for (const Overrides& each : {Overrides{}, o}) {
    EXPECT_EQ(overrides_text(each), overrides_to_json(each).dump(2, ' ', false, Json::error_handler_t::replace));
  }
}

// The overrides hold at most MAX_OVERRIDE_NAMES names: one more is refused with nothing changed,
// a name already there is mapped anew, an ignored one mapped (off the list), and a removal makes
// room again.
TEST_F(Overriding, TheNamesHaveABound) {
  Json stored = overrides_to_json(Overrides{});
  // Fills all but two of the places, and the two mappings below take those, so the registry is
  // exactly full: 9998 ignored names and 2 mapped ones. Loading them as one stored text avoids
  // thousands of single changes.
  for (std::size_t i = 0; i + 2 < MAX_OVERRIDE_NAMES; ++i) stored["ignored"].push_back("ignored_" + std::to_string(i));
  stored["global"]["mapped"] = "read_file";
  stored["map"]["amp"]["theirs"] = "read_file";
  apply_overrides_json(stored.dump());
  ASSERT_EQ(override_names(current()), MAX_OVERRIDE_NAMES);
  // The number is written out in the message, so changing MAX_OVERRIDE_NAMES means changing this
  // text as well.
  const std::string full = "The tool registry holds 10000 names, the most it keeps; unmap one first";
  const Overrides before = current();
  // "mapped" already exists for all agents, but a mapping of it for codex would be an entry of its
  // own and is refused like a new name.
  for (const auto& refused :
       {upsert_override(std::nullopt, "new", "read_file"), upsert_override("amp", "new", "read_file"),
        upsert_override("codex", "mapped", "read_file"), ignore_unknown("new")}) {
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), full);
  }
  EXPECT_EQ(current(), before);
  ASSERT_TRUE(upsert_override(std::nullopt, "mapped", "web_fetch"));
  ASSERT_TRUE(upsert_override("AMP", "theirs", "web_fetch"));
  // Already ignored in another case, so nothing is added and the bound does not matter.
  ASSERT_TRUE(ignore_unknown("IGNORED_1"));
  // Takes the name off the ignored list and adds a mapping, one less and one more, so the total
  // stays at the bound.
  ASSERT_TRUE(upsert_override("amp", "Ignored_0", "search_content"));
  EXPECT_EQ(override_names(current()), MAX_OVERRIDE_NAMES);
  EXPECT_EQ(canonicalize("amp", "Ignored_0").canonical, "search_content");
  EXPECT_FALSE(ignore_unknown("new"));
  // Leaves one place free, which the next name takes; a new ignored name goes to the end of the
  // list.
  remove_override(std::nullopt, "mapped");
  ASSERT_TRUE(ignore_unknown("new"));
  EXPECT_EQ(current().ignored.back(), "new");
}

// The highest count comes first. Among equal counts the raw name decides, then the agent, so "a"
// of amp stands before "a" of cline and both before "b".
TEST_F(Overriding, DumpOrdersByCountThenNameThenAgent) {
  seen("amp", "b", 2);
  seen("amp", "a", 2);
  seen("cline", "a", 2);
  seen("amp", "c", 5);
  // Applied after the counting, since an ignored name is no longer counted. The counts stay, and
  // "A" marks the "a" of both agents as ignored, whatever the case.
  apply_overrides_json(R"({"ignored": ["A"]})");
  auto d = dump();
  EXPECT_EQ(d.unknown,
            (std::vector<UnknownTool>{
                {"amp", "c", 5, false}, {"amp", "a", 2, true}, {"cline", "a", 2, true}, {"amp", "b", 2, false}}));
  Json j = d;
  EXPECT_EQ(j.size(), 4u);
  EXPECT_EQ(j.begin().key(), "canonical");
  // The number of canonical tools and the place of "skill" are fixed here, so a tool added to the
  // table changes these checks.
  EXPECT_EQ(j["canonical"].size(), 22u);
  EXPECT_EQ(j["canonical"][20].dump(), R"({"name":"skill","group":"meta","label":"Skill / slash command"})");
  EXPECT_EQ(j["groups"].dump(), R"(["read","write","search","exec","net","agent","meta"])");
  // Written as compact text on purpose: comparing strings checks the order of the keys along with
  // their values.
  EXPECT_EQ(j["overrides"].dump(), R"({"map":{},"global":{},"rename":{},"ignored":["A"]})");
  EXPECT_EQ(j["unknown"][0].dump(), R"({"agent":"amp","raw":"c","count":5,"ignored":false})");
}

}  // namespace
}  // namespace velkor::tool_registry
