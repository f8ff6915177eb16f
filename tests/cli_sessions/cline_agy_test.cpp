// Cline's session folders and the Antigravity session index, in a HOME built per test.
#include <filesystem>
#include <regex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli_sessions/cli_sessions.h"
#include "support/agent_home.h"

using namespace velkor::cli_sessions;
using velkor::test::AgentHome;
namespace fs = std::filesystem;

namespace {

// Relative to the test's HOME. The closing slash matters, as ids are appended directly:
// <id>/<id>.json and <id>/<id>.messages.json.
const std::string kSessions = ".cline/data/sessions/";

// The text goes through a JSON dump, which adds the quotes and escapes what is inside, so prompts
// with quotes or line breaks still give a valid message.
std::string user_text(const std::string& text) {
  return R"({"role":"user","content":[{"type":"text","text":)" + velkor::Json(text).dump() + "}]}";
}

// A session folder: metadata, messages (none when empty), and the folder's time set last.
void cline_session(AgentHome& home, const std::string& id, const std::string& meta, const std::string& messages,
                   std::time_t mtime) {
  home.write(kSessions + id + "/" + id + ".json", meta);
  if (!messages.empty()) home.write(kSessions + id + "/" + id + ".messages.json", messages);
  // Creating a file in a folder changes the folder's modification time, so setting it any earlier
  // would lose the value the listing is sorted by.
  AgentHome::set_mtime(home.home() / kSessions / id, mtime);
}

// A committed session folder (tests/fixtures/agent_home/cline/<id>) copied in, its files first and
// the folder's time last.
void cline_fixture(AgentHome& home, const std::string& id, bool messages, std::time_t mtime) {
  const std::string from = "cline/" + id + "/" + id, to = kSessions + id + "/" + id;
  home.copy(from + ".json", to + ".json");
  if (messages) home.copy(from + ".messages.json", to + ".messages.json");
  AgentHome::set_mtime(home.home() / kSessions / id, mtime);
}

TEST(ClineSessions, EdgeCases) {
  AgentHome home;
  // Before a session has been written, the list is empty rather than an error.
  EXPECT_TRUE(list_cline_sessions("/work/app").empty());
  // Subagent and team-task folders, a subagent source, a trailing slash, a match by workspace root,
  // an image before the text, a user-input wrapper, a long title, no messages file, a damaged one,
  // assistant text only, damaged metadata.
  struct Folder {
    std::string id;
    bool messages;
    std::time_t mtime;
  };
  // The four at 103 to 106 are to be listed, newest first. The other eight, at 100 or 102, are to
  // be left out, and their times differ from those of the listed ones, so a wrongly taken folder
  // would not upset the order of the rest.
  const std::vector<Folder> folders = {
      {"abc__sub__1", true, 100}, {"x__teamtask__y", true, 100},
      {"sub", true, 100},         {"slash", true, 100},
      {"ws", true, 106},          {"img", true, 105},
      {"tag", true, 104},         {"long", true, 103},
      {"nomsg", false, 102},      {"broken", true, 102},
      {"asst", true, 102},        {"nometa", true, 102},
  };
  for (const auto& f : folders) cline_fixture(home, f.id, f.messages, f.mtime);

  const auto list = list_cline_sessions("/work/app");
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& s : list) got.emplace_back(s.id, s.title);
  // The long title is cut to 90 characters and an ellipsis is added after them, so the result is
  // 91 characters long.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"ws", "hello"},
      {"img", "fix the build please"},
      {"tag", "hello"},
      {"long", std::string(90, 'w') + "\u2026"},
  };
  EXPECT_EQ(got, want);
  // These sessions get the folder's modification time. The recorded ones further down take theirs
  // from inside their files, even though their folders are set to 1000.
  EXPECT_EQ(list[0].updated_at, 106.0);
  // Comparing text rather than parsed JSON also fixes the order of the members, and shows that
  // fields without a value are left out instead of being written as null.
  EXPECT_EQ(to_json_text(to_json(list[0])), R"({"id":"ws","title":"hello","updated_at":106.0})");

  // The file found is the one with the messages, not the metadata, so "nomsg", which has metadata
  // alone, gives nothing.
  EXPECT_EQ(find_cline_file("ws"), home.home() / kSessions / "ws/ws.messages.json");
  EXPECT_FALSE(find_cline_file("nomsg"));
  // A folder that bears the right name must not pass for a messages file.
  fs::create_directories(home.home() / kSessions / "dir/dir.messages.json");
  EXPECT_FALSE(find_cline_file("dir"));
  EXPECT_FALSE(find_cline_file("a/b"));
}

TEST(ClineSessions, ThirtyNewestOfForty) {
  AgentHome home;
  for (int i = 0; i < 40; ++i) {
    const std::string id = "s" + std::to_string(100 + i);
    // Ids and times rise together: s100 has time 1000 and s139 has 1039. The 30 newest are
    // therefore s139 down to s110, and s100 to s109 fall off the end.
    cline_session(home, id, R"({"cwd":"/w"})", R"({"messages":[)" + user_text("task " + id) + "]}", 1000 + i);
  }
  const auto list = list_cline_sessions("/w");
  ASSERT_EQ(list.size(), 30u);
  EXPECT_EQ(list.front().id, "s139");
  EXPECT_EQ(list.back().id, "s110");
  for (std::size_t i = 1; i < list.size(); ++i) EXPECT_GT(list[i - 1].updated_at, list[i].updated_at);
}

TEST(StripUserInputTag, Cases) {
  // Attributes in the opening tag are allowed, and text after the closing tag is dropped. A tag
  // that isn't closed takes everything up to the end, but "<user_input" without its ">" is no tag,
  // so that text comes back merely trimmed.
  EXPECT_EQ(strip_user_input_tag("  <user_input a=\"1\"> hi </user_input> tail"), "hi");
  EXPECT_EQ(strip_user_input_tag("<user_input> open"), "open");
  EXPECT_EQ(strip_user_input_tag("  <user_input no close  "), "<user_input no close");
  EXPECT_EQ(strip_user_input_tag("  plain  "), "plain");
}

// Sessions the real Cline 3.0.65 wrote (tests/fixtures/agent-streams/recorder/record-cline.sh):
// commands that succeeded and failed, a subagent, and a second prompt of the same chat.
const std::string kBoth = "1798147005399_4uyhu", kSub = "1798147008654_rjjz1", kAgain = "1798147011679_g35tl";

// Copies the three recorded sessions into the home and returns the working folder named in the
// first one's metadata. Tests list by that folder, not by one under their own HOME, because the
// recorded files name the place where they were made.
std::string recorded_cwd(AgentHome& home) {
  for (const auto& id : {kBoth, kSub, kAgain}) {
    for (const std::string file : {id + ".json", id + ".messages.json"})
      home.copy("cline-real/" + id + "/" + file, kSessions + id + "/" + file);
    // The folders' own times say nothing: Cline rewrites its files in place.
    AgentHome::set_mtime(home.home() / kSessions / id, 1000);
  }
  return velkor::Json::parse(AgentHome::fixture("cline-real/" + kBoth + "/" + kBoth + ".json"))["cwd"];
}

TEST(ClineRecorded, ToolOutputsSuccessModelAndFigures) {
  AgentHome home;
  (void)recorded_cwd(home);
  const auto msgs = read_cline_transcript(kBoth);
  // Holds pointers into msgs, which stays const and in scope to the end of the test, so they
  // remain valid.
  std::vector<const CliChatMessage*> tools;
  for (const auto& m : msgs)
    if (m.kind == "tool") tools.push_back(&m);
  ASSERT_EQ(tools.size(), 2u);
  // Each result reaches its own call, with the command's text and its success.
  EXPECT_NE(tools[0]->content.find("echo tool-ran-42"), std::string::npos);
  // The output keeps its final line break, and success is set from the result, so the failing
  // command below has both an output and false.
  EXPECT_EQ(tools[0]->output, "tool-ran-42\n");
  EXPECT_EQ(tools[0]->success, true);
  ASSERT_TRUE(tools[1]->output);
  EXPECT_NE(tools[1]->output->find("No such file or directory"), std::string::npos);
  EXPECT_EQ(tools[1]->success, false);
  // The closing answer carries the model and the token figures. The user's message has no model,
  // unlike in Antigravity's transcripts, where user messages are labelled with it too.
  const auto& answer = msgs.back();
  EXPECT_EQ(answer.content, "One printed tool-ran-42, the other failed.");
  EXPECT_EQ(answer.model, "gpt-scripted");
  ASSERT_TRUE(answer.stats);
  EXPECT_EQ(answer.stats->tokens_in, 100u);
  EXPECT_EQ(answer.stats->tokens_out, 10u);
  EXPECT_EQ(msgs.front().role, "user");
  EXPECT_EQ(msgs.front().model, std::nullopt);
}

TEST(ClineRecorded, AContinuedConversationIsListedOnceAndReadWhole) {
  AgentHome home;
  const std::string cwd = recorded_cwd(home);
  auto list = list_cline_sessions(cwd);
  std::vector<std::string> ids;
  for (const auto& s : list) ids.push_back(s.id);
  // Unlinked, the second prompt's session is a session of its own.
  EXPECT_EQ(ids, (std::vector<std::string>{kAgain, kSub, kBoth}));
  EXPECT_EQ(list[0].model, "gpt-scripted");
  // The last entry is kBoth, the oldest. Its time comes from the recording to the millisecond, not
  // from its folder, which recorded_cwd sets to 1000.
  EXPECT_EQ(list[2].updated_at, *parse_timestamp_secs("2026-12-24T21:16:45.999Z"));

  // The continued session comes first and the new one second, while the index maps the other way,
  // from new to continued. Linking a session to itself succeeds without adding an entry, which
  // would otherwise be a circle of one.
  ASSERT_TRUE(cline_link_session(kBoth, kAgain));
  EXPECT_TRUE(cline_link_session(kAgain, kAgain));  // nothing to record
  EXPECT_EQ(cline_links(), (std::map<std::string, std::string>{{kAgain, kBoth}}));
  // Once linked, the conversation appears under its newest id with the title of its first session,
  // and kBoth has no line of its own any more.
  list = list_cline_sessions(cwd);
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& s : list) got.emplace_back(s.id, s.title);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{kAgain, "Run the two commands RUNBOTH"},
                                                                   {kSub, "Let a subagent run it SPAWNIT"}}));
  std::vector<std::string> prompts;
  // Reading by the newest id gives the whole chain, oldest session first, so the first prompt
  // comes before the one that continued it.
  for (const auto& m : read_cline_transcript(kAgain))
    if (m.role == "user") prompts.push_back(m.content);
  EXPECT_EQ(prompts, (std::vector<std::string>{"Run the two commands RUNBOTH", "Go on AGAIN"}));
  // The first session alone reads as it was.
  EXPECT_EQ(read_cline_transcript(kBoth).back().content, "One printed tool-ran-42, the other failed.");

  // The session a turn wrote: the newest of the folder started since the turn began that holds
  // the turn's prompt, as the chat sent it.
  const std::string again =
      "[Previous conversation — continue it, do not restart from scratch]\nUser: Run the two commands RUNBOTH\n"
      "Assistant: One printed tool-ran-42, the other failed.\n\n[New message]\nGo on AGAIN ";
  // Time 0 puts no lower limit on the start. Of the two later limits, 21:16:48 still finds the
  // session and 21:17:00 is past its start, so nothing is found rather than an older session.
  EXPECT_EQ(find_new_cline_session(cwd, 0, again), kAgain);
  EXPECT_EQ(find_new_cline_session(cwd, *parse_timestamp_secs("2026-12-24T21:16:48.000Z"), again), kAgain);
  EXPECT_EQ(find_new_cline_session(cwd, *parse_timestamp_secs("2026-12-24T21:17:00.000Z"), again), std::nullopt);
  EXPECT_EQ(find_new_cline_session("/elsewhere", 0, again), std::nullopt);
  // An older session that holds its prompt is found past the newer one that does not.
  EXPECT_EQ(find_new_cline_session(cwd, 0, "Run the two commands RUNBOTH"), kBoth);
  // The prompt has to match as a whole. The session holds the long text with the earlier
  // conversation in front, so its last line alone finds nothing; likewise the RUNBOTH line quoted
  // in that text does not make the newer session match above.
  EXPECT_EQ(find_new_cline_session(cwd, 0, "Go on AGAIN"), std::nullopt);
}

// The continued-conversations index as the turns write it: {"<new>": "<continued>"}, pretty.
const std::string kIndex = ".config/tarnix/cline-continued.json";

// The size is 1 only while the opening brace stands alone, so the first pair gets no comma before
// it. Ids are written without escaping and must be plain text. The map sorts the pairs by new id.
std::string index_text(const std::map<std::string, std::string>& links) {
  std::string out = "{";
  for (const auto& [from, to] : links) out += (out.size() == 1 ? "\n  \"" : ",\n  \"") + from + "\": \"" + to + "\"";
  return out + "\n}\n";
}

std::vector<std::pair<std::string, std::string>> listed(const std::string& cwd) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& s : list_cline_sessions(cwd)) out.emplace_back(s.id, s.title);
  return out;
}

// The user's texts of the whole chain that ends in id, oldest first, which shows how much of a
// continued conversation was read.
std::vector<std::string> user_prompts(const std::string& id) {
  std::vector<std::string> out;
  for (const auto& m : read_cline_transcript(id))
    if (m.role == "user") out.push_back(m.content);
  return out;
}

// What the recorded folder lists once kAgain is linked to kBoth: two lines, with kBoth folded into
// kAgain. It has to stand below the ids it copies, since objects at this level are initialised in
// the order they are written.
const std::vector<std::pair<std::string, std::string>> kChained = {{kAgain, "Run the two commands RUNBOTH"},
                                                                   {kSub, "Let a subagent run it SPAWNIT"}};

// An index of 60,000 continued turns (3 MB) is read whole: the recorded conversation is one
// chain, and the next turn adds its link to every one there was.
TEST(ClineContinuedIndex, ALargeIndexIsReadWholeAndKeptWhole) {
  AgentHome home;
  const std::string cwd = recorded_cwd(home);
  // Beside the recorded link there is one chain from id(60000) down to id(0). Those ids have no
  // session folder, so they must not change what is listed.
  std::map<std::string, std::string> links{{kAgain, kBoth}};
  const auto id = [](int i) { return fmt::format("1797000000000_{:06}", i); };
  for (int i = 1; i <= 60000; ++i) links[id(i)] = id(i - 1);
  home.write(kIndex, index_text(links));
  // Makes sure the index really is large: 2u << 20 is 2 MiB, and each link takes about 50 bytes.
  ASSERT_GT(fs::file_size(home.home() / kIndex), 2u << 20);

  EXPECT_EQ(listed(cwd), kChained);
  EXPECT_EQ(user_prompts(kAgain), (std::vector<std::string>{"Run the two commands RUNBOTH", "Go on AGAIN"}));
  // 60,000 links join 60,001 sessions, as id(0) is continued but continues nothing.
  EXPECT_EQ(cline_chain(id(60000)).size(), 60001u);

  // The new session has no folder yet. The link must be added to the others without dropping one,
  // and kAgain must stay listed although an absent session now continues it; hidden, the
  // conversation would vanish from the list.
  ASSERT_TRUE(cline_link_session(kAgain, "1799000000000_next"));
  links["1799000000000_next"] = kAgain;
  EXPECT_EQ(cline_links(), links);
  EXPECT_EQ(listed(cwd), kChained);
}

// A damaged index is the user's to mend: each one is kept under a name of its own, the log says
// where, and the next turn starts a new index rather than writing over it.
TEST(ClineContinuedIndex, ADamagedIndexIsKeptAsideAndSaid) {
  AgentHome home;
  const std::string cwd = recorded_cwd(home);
  const fs::path index = home.home() / kIndex;
  // Two kinds of damage: the first 30 characters of a good index, which break off two characters
  // into the second id, and valid JSON that is an array instead of an object.
  const std::vector<std::string> damaged = {index_text({{kAgain, kBoth}}).substr(0, 30), "[\"not an index\"]\n"};
  for (const auto& text : damaged) {
    SCOPED_TRACE(text);
    // In the second round this replaces the good index that the first one left behind, so each
    // round starts from its own damage.
    home.write(kIndex, text);
    // Unreadable, it links nothing: each session is listed on its own.
    EXPECT_EQ(listed(cwd).size(), 3u);
    // Only the linking call is captured, as that is the step that moves the damaged file aside and
    // says so.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(cline_link_session(kBoth, kAgain));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(cline_links(), (std::map<std::string, std::string>{{kAgain, kBoth}}));
    EXPECT_EQ(listed(cwd), kChained);
    // The group takes the name the file was kept under. A dot does not match a line break here, so
    // it stops at the end of the warning, and the name can be opened as it stands to compare the
    // bytes.
    const std::regex said("Warning: the Cline continued-conversations index " + index.string() +
                          " could not be read; kept as (.*)\n");
    std::smatch kept;
    ASSERT_TRUE(std::regex_search(log, kept, said)) << log;
    EXPECT_EQ(velkor::test::read_file(kept[1].str()), text);
  }
  std::vector<std::string> aside;
  for (const auto& e : fs::directory_iterator(index.parent_path()))
    if (e.path().filename().string().starts_with("cline-continued.json.corrupt-")) aside.push_back(e.path());
  // One file for each damaged index: the second must not have replaced the first.
  EXPECT_EQ(aside.size(), damaged.size());
}

// Links that close a circle hide no session: both are listed, each read on its own; a chain into
// the circle ends where it was.
TEST(ClineContinuedIndex, ACircleListsItsSessions) {
  AgentHome home;
  const std::string cwd = recorded_cwd(home);
  // Each of the two continues the other, so neither is the newest. Folding each into its successor
  // would hide both; instead the three sessions are listed separately, and the chain of one in the
  // circle is that session alone.
  home.write(kIndex, index_text({{kBoth, kAgain}, {kAgain, kBoth}}));
  EXPECT_EQ(listed(cwd).size(), 3u);
  EXPECT_EQ(cline_chain(kAgain), std::vector<std::string>{kAgain});
  EXPECT_EQ(user_prompts(kBoth), std::vector<std::string>{"Run the two commands RUNBOTH"});
  // Now kBoth and kSub form the circle and kAgain leads into it. kBoth is folded into kAgain,
  // which takes its title, while kSub keeps its own line. The chain, oldest first, stops at kBoth
  // and does not go round through kSub.
  home.write(kIndex, index_text({{kBoth, kSub}, {kSub, kBoth}, {kAgain, kBoth}}));
  EXPECT_EQ(listed(cwd), (std::vector<std::pair<std::string, std::string>>{{kAgain, "Run the two commands RUNBOTH"},
                                                                           {kSub, "Let a subagent run it SPAWNIT"}}));
  EXPECT_EQ(cline_chain(kAgain), (std::vector<std::string>{kBoth, kAgain}));
}

// Past its bound the index is refused with a text that says so, never read as empty, and left as
// it is.
TEST(ClineContinuedIndex, AnIndexPastItsBoundIsRefusedNotEmptied) {
  AgentHome home;
  const std::string cwd = recorded_cwd(home);
  const fs::path index = home.write(kIndex, index_text({{kAgain, kBoth}}));
  // Growing the file fills it with zero bytes to one byte past the bound. It starts with a valid
  // link, so a reader that ignored the bound and one that gave up with an empty map would both be
  // noticed.
  fs::resize_file(index, CLINE_LINKS_BYTES + 1);
  const std::string refused =
      "The continued-conversations index " + index.string() + " was not read: the file is larger than 64 MiB";
  // Here the refusal comes back as an error value, while listing, whose result has no place for
  // one, throws an exception with the same text.
  auto links = cline_links();
  ASSERT_FALSE(links);
  EXPECT_EQ(links.error(), refused);
  try {
    (void)list_cline_sessions(cwd);
    ADD_FAILURE() << "listed";
  } catch (const std::exception& e) {
    EXPECT_EQ(e.what(), refused);
  }
  testing::internal::CaptureStderr();
  // Linking would have to rewrite the index from what it read. Going on from an empty map would
  // lose the links there were, so it fails, and the warning names both sessions whose link was not
  // kept.
  auto linked = cline_link_session(kBoth, kAgain);
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), refused);
  EXPECT_NE(log.find("Warning: session " + kAgain + " was not recorded as continuing " + kBoth + ": " + refused),
            std::string::npos)
      << log;
  // The same size under the same name: the file was neither rewritten nor moved aside as a damaged
  // one would be.
  EXPECT_EQ(fs::file_size(index), CLINE_LINKS_BYTES + 1);
}

// ---- Antigravity index --------------------------------------------------------------------------

CliContinueStep step(std::string kind, std::string content) {
  // Sets the two fields each step here needs; tool, success, output and id keep their defaults
  // until a test fills them in.
  return CliContinueStep{.kind = std::move(kind), .content = std::move(content)};
}

// The file with every time written as T: the rest must match byte for byte.
std::string masked(const fs::path& p) {
  // Built once and kept for later calls. The class also takes signs and e, so a time written with
  // an exponent is masked too.
  static const std::regex time(R"("updated_at": [0-9.e+-]+)");
  return std::regex_replace(velkor::test::read_file(p), time, R"("updated_at": T)");
}

// The plan-mode line that can stand in front of a message. It is dropped from the title and the
// user step when text follows, and kept when it is the whole message.
const std::string kPlan = "[PLAN MODE - Do NOT make any file changes. Only provide analysis, suggestions, and plans.]";

TEST(AgyIndex, UpsertWritesThePrettyIndex) {
  AgentHome home;
  const auto path = agy_index_path();
  EXPECT_EQ(path, home.home() / ".config/tarnix/antigravity-sessions.json");
  auto bash = step("tool", "ls");
  bash.tool = "bash";
  bash.success = true;
  bash.output = "a.txt";
  bash.id = "t1";
  // The title is the first line that isn't blank, trimmed, so "in src" is in neither the title nor
  // the user step. That step is put in front of the ones passed, so two steps become three.
  agy_index_upsert_at(path, "b-session", "/work/app", "\n  \n  List files  \nin src", {bash, step("assistant", "done")},
                      "gemini-3", std::nullopt, "proj");
  agy_index_upsert_at(path, "a-session", "/work/x", kPlan + "\nRefactor the parser", {step("assistant", "ok")},
                      std::nullopt, true, std::nullopt);
  // Entries are sorted by id, so a-session comes first although it was added second. In a step,
  // tool and success are written as null when unset, while output and id are left out; so are an
  // entry's model, project and auto_approve. The text ends at the brace, with no line break.
  EXPECT_EQ(masked(path), R"({
  "a-session": {
    "path": "/work/x",
    "title": "Refactor the parser",
    "updated_at": T,
    "steps": [
      {
        "kind": "user",
        "content": "Refactor the parser",
        "tool": null,
        "success": null
      },
      {
        "kind": "assistant",
        "content": "ok",
        "tool": null,
        "success": null
      }
    ],
    "auto_approve": true
  },
  "b-session": {
    "path": "/work/app",
    "title": "List files",
    "updated_at": T,
    "steps": [
      {
        "kind": "user",
        "content": "List files",
        "tool": null,
        "success": null
      },
      {
        "kind": "tool",
        "content": "ls",
        "tool": "bash",
        "success": true,
        "output": "a.txt",
        "id": "t1"
      },
      {
        "kind": "assistant",
        "content": "done",
        "tool": null,
        "success": null
      }
    ],
    "model": "gemini-3",
    "project": "proj"
  }
})");
  const auto index = agy_index_read_at(path);
  ASSERT_EQ(index.size(), 2u);
  EXPECT_EQ(index.at("b-session").steps.size(), 3u);
}

TEST(AgyIndex, TitlesAndMerging) {
  AgentHome home;
  const auto path = agy_index_path();
  struct Case {
    std::string message, title, user_step;
  };
  const std::string hundred(100, 'h');
  // The title is cut to 80 characters but the user step keeps its whole line: of the 100 letters,
  // 80 go to the title and 100 to the step. An empty message becomes "Message" in both.
  const std::vector<Case> cases = {
      {kPlan + "\nRefactor the parser", "Refactor the parser", "Refactor the parser"},
      {kPlan, kPlan.substr(0, 80), kPlan},
      {"", "Message", "Message"},
      {hundred + "\nmore", hundred.substr(0, 80), hundred},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string id = "t" + std::to_string(i);
    agy_index_upsert_at(path, id, "/w", cases[i].message, {step("assistant", "x")}, std::nullopt, std::nullopt,
                        std::nullopt);
    const auto e = agy_index_read_at(path).at(id);
    EXPECT_EQ(e.title, cases[i].title) << i;
    EXPECT_EQ(e.steps.at(0).content, cases[i].user_step) << i;
  }

  agy_index_upsert_at(path, "m", "/w", "first", {step("assistant", "a")}, "model-1", true, std::nullopt);
  const double t1 = agy_index_read_at(path).at("m").updated_at;
  // A later turn on the same id keeps the first title, takes the new folder and approval, and
  // leaves the model alone because none is passed. Its user and assistant steps are appended, so
  // two and two make four.
  agy_index_upsert_at(path, "m", "/w2", "second", {step("assistant", "b")}, std::nullopt, false, std::nullopt);
  auto e = agy_index_read_at(path).at("m");
  EXPECT_EQ(e.title, "first");
  EXPECT_EQ(e.path, "/w2");
  EXPECT_EQ(e.model, "model-1");
  EXPECT_EQ(e.auto_approve, false);
  EXPECT_EQ(e.steps.size(), 4u);
  // Not strictly greater, since both turns can fall on the same reading of the clock.
  EXPECT_GE(e.updated_at, t1);
  // The same turn sent again must not be stored twice, so the count stays at four.
  agy_index_upsert_at(path, "m", "/w2", "second", {step("assistant", "b")}, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(agy_index_read_at(path).at("m").steps.size(), 4u);

  const std::string before = velkor::test::read_file(path);
  // A turn without steps, a blank id and a blank folder each leave the file as it is. The whole
  // text is compared, so even a new time on an existing entry would show.
  agy_index_upsert_at(path, "new", "/w", "no steps", {}, "m", true, std::nullopt);
  agy_index_upsert_at(path, "  ", "/w", "blank id", {step("assistant", "x")}, std::nullopt, std::nullopt, std::nullopt);
  agy_index_upsert_at(path, "x", " ", "blank folder", {step("assistant", "x")}, std::nullopt, std::nullopt,
                      std::nullopt);
  EXPECT_EQ(velkor::test::read_file(path), before);

  agy_set_session_auto_approve_at(path, "m", true);
  EXPECT_EQ(agy_index_read_at(path).at("m").auto_approve, true);
  // Setting the approval changes entries that exist; it does not create one for an unknown id,
  // which would have no folder or title.
  agy_set_session_auto_approve_at(path, "absent", true);
  EXPECT_FALSE(agy_index_read_at(path).contains("absent"));
}

TEST(AgyIndex, StrictReading) {
  AgentHome home;
  const std::string entry = R"({"path":"/w","title":"t","updated_at":1.5})";
  struct Case {
    std::string text;
    std::size_t entries;
  };
  // An entry needs path, title and a numeric time, and a step needs kind and content; unknown
  // members and a null tool are accepted. A key named twice is refused at either level, though a
  // plain nlohmann parse would take it and keep one value without a word.
  const std::vector<Case> cases = {
      {R"({"a":)" + entry + "}", 1},
      {R"({"a":{"path":"/w","title":"t","updated_at":1,"steps":[{"kind":"user","content":"c","tool":null}],"extra":0}})",
       1},
      {"not json", 0},
      {R"({"a":{"path":"/w","title":"t","updated_at":"1.5"}})", 0},
      {R"({"a":{"path":"/w","title":"t"}})", 0},
      {R"({"a":{"path":"/w","title":"t","updated_at":1,"steps":[{"kind":"user"}]}})", 0},
      {R"({"a":{"path":"/w","title":"t","updated_at":1,"model":5}})", 0},
      {R"({"a":)" + entry + R"(,"a":)" + entry + "}", 0},
      {R"({"a":{"path":"/w","path":"/v","title":"t","updated_at":1}})", 0},
      {"[]", 0},
  };
  const auto path = home.home() / "index.json";
  for (const auto& c : cases) {
    velkor::test::write_file(path, c.text);
    EXPECT_EQ(agy_index_read_at(path).size(), c.entries) << c.text;
  }
  // The committed indexes: unknown members and a CRLF line are read past; a text time and a key
  // named twice spoil the whole index.
  for (const auto& [name, entries] : std::vector<std::pair<std::string, std::size_t>>{
           {"agy-index-valid.json", 2}, {"agy-index-text-time.json", 0}, {"agy-index-duplicate.json", 0}}) {
    EXPECT_EQ(agy_index_read_at(home.copy(name, name)).size(), entries) << name;
  }
  // A missing file reads as empty, just as a damaged one does, so the result alone does not tell a
  // caller which it was.
  EXPECT_TRUE(agy_index_read_at(home.home() / "missing.json").empty());
}

TEST(AgyIndex, DamagedIndexIsKeptAside) {
  for (const char* name : {"agy-index-text-time.json", "agy-index-duplicate.json"}) {
    SCOPED_TRACE(name);
    // A fresh home for each fixture, so that exactly one kept file can be expected in each round.
    AgentHome home;
    const auto path = agy_index_path();
    const std::string damaged = AgentHome::fixture(name);
    home.copy(name, ".config/tarnix/antigravity-sessions.json");
    // Setting an approval finds no entry in an unreadable index and must leave the bytes alone.
    // Only the upsert, which has a turn to store, moves the damaged file aside and begins a new
    // index with that single entry.
    agy_set_session_auto_approve_at(path, "old", true);  // no entry readable: nothing written
    agy_set_session_auto_approve_at(path, "a", true);
    EXPECT_EQ(velkor::test::read_file(path), damaged);
    agy_index_upsert_at(path, "new", "/w", "go", {step("assistant", "x")}, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(agy_index_read_at(path).size(), 1u);
    std::vector<fs::path> aside;
    // rfind with position 0 looks at the start of the name only, so this tests for the prefix.
    for (const auto& e : fs::directory_iterator(path.parent_path()))
      if (e.path().filename().string().rfind("antigravity-sessions.json.corrupt-", 0) == 0) aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(velkor::test::read_file(aside[0]), damaged);
  }
}

TEST(AgyIndex, Transcript) {
  AgentHome home;
  const auto path = home.copy("agy-index-valid.json", "index.json");
  const auto msgs = agy_transcript_at(path, "s");
  ASSERT_TRUE(msgs);
  std::vector<std::string> got;
  for (const auto& m : *msgs) got.push_back(to_json_text(to_json(m)));
  const std::vector<std::string> want = {
      R"({"role":"user","content":"q","timestamp":99.994,"model":"g"})",
      R"({"role":"assistant","content":"ab","timestamp":99.995,"model":"g"})",
      R"({"role":"tool","content":"ls","timestamp":99.996,"kind":"tool","tool":"bash","success":false,"output":"o","model":"g"})",
      R"({"role":"assistant","content":"c","timestamp":99.997,"model":"g"})",
      R"({"role":"assistant","content":"hm","timestamp":99.998,"kind":"thinking","model":"g"})",
  };
  EXPECT_EQ(got, want);
  // An entry without steps and an id that isn't in the index give the same answer: no transcript,
  // rather than an empty list.
  EXPECT_FALSE(agy_transcript_at(path, "empty"));
  EXPECT_FALSE(agy_transcript_at(path, "absent"));

  // Four kept steps end 1 ms before the entry's time.
  velkor::test::write_file(path, R"({"s":{"path":"/w","title":"t","updated_at":100,"steps":[
    {"kind":"user","content":"q"},{"kind":"assistant","content":"a"},{"kind":"assistant","content":"b"},
    {"kind":"tool","content":"ls"},{"kind":"assistant","content":"c"}]}})");
  const auto four = agy_transcript_at(path, "s");
  ASSERT_TRUE(four);
  ASSERT_EQ(four->size(), 4u);
  // Five steps give four messages, as the assistant's "a" and "b" stand together and become one.
  // Message i of n gets the entry's time less (n - i) thousandths: 100 - 0.004 for the first and
  // 100 - 0.001 for the last.
  const double want_ts[] = {99.996, 99.997, 99.998, 99.999};
  for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ((*four)[i].timestamp, want_ts[i]);
}

TEST(AgyIndex, ConcurrentWritersKeepEveryTurn) {
  AgentHome home;
  const auto path = agy_index_path();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is copied because the loop goes on changing it while the thread runs; path is shared by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        const std::string id = "s" + std::to_string(t) + "-" + std::to_string(i);
        // Each call reads the index, changes it and writes it back, so two writers that both
        // started from the same text would lose a turn. The approval call rewrites the same file
        // and is mixed in for every tenth id.
        agy_index_upsert_at(path, id, "/w", "go " + id, {step("assistant", id)}, std::nullopt, std::nullopt,
                            std::nullopt);
        if (i % 10 == 0) agy_set_session_auto_approve_at(path, id, true);
      }
    });
  }
  for (auto& th : threads) th.join();
  const auto index = agy_index_read_at(path);
  // 8 threads of 50 ids make 400 entries, each with its user and assistant step. s3-20 is one of
  // those whose approval was set, as 20 is a multiple of ten, and a later write must not have
  // undone it.
  ASSERT_EQ(index.size(), 400u);
  for (const auto& [id, e] : index) EXPECT_EQ(e.steps.size(), 2u) << id;
  EXPECT_EQ(index.at("s3-20").auto_approve, true);
}

}  // namespace
