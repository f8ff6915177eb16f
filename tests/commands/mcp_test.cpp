// The tarnix-mcp registration with OpenCode and the client installer, through the dispatcher,
// over temporary homes, configuration folders and resource folders.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bridge/bridge_fixture.h"
#include "commands/mcp.h"
#include "support/poll_until.h"
#include "support/proc.h"
#include "support/temp_dir.h"

namespace velkor {
namespace {

namespace fs = std::filesystem;
using namespace commands::mcp;

// The mode is set after the file is written, so the process's umask does not change it. The
// content is a bare shell line, enough for code that only checks whether the file is there.
void touch(const fs::path& p, mode_t mode = 0755) {
  fs::create_directories(p.parent_path());
  test::write_file(p, "#!/bin/sh\n");
  ::chmod(p.c_str(), mode);
}

// All the folders the commands consult lie under one temporary folder and are named through the
// environment, so the user's real configuration is never the one written. As the paths are built
// from `tmp`, it has to stay the first member.
class Mcp : public ::testing::Test {
 protected:
  void SetUp() override {
    touch(res() / "mcp/tarnix-mcp/index.mjs", 0644);
    // A VELKOR_NODE that names nothing is ignored, so the file must exist for the entry to hold
    // this path.
    touch(node());
    // The configuration folder is left out on purpose: the registration has to create it.
    fs::create_directories(home());
    register_commands(f.table);
  }
  fs::path res() const { return tmp.path() / "res"; }
  fs::path home() const { return tmp.path() / "home"; }
  fs::path cfg() const { return tmp.path() / "cfg"; }
  fs::path node() const { return tmp.path() / "bin/node"; }
  fs::path config() const { return cfg() / "opencode/opencode.json"; }
  // A second place for the same file name, under the data folder. The registration takes its entry
  // out of a copy found there.
  fs::path data_copy() const { return tmp.path() / "data/opencode/opencode.json"; }
  std::string script() const { return (res() / "mcp/tarnix-mcp/index.mjs").string(); }
  std::string db() const { return (cfg() / "Velkor/velkor.db").string(); }

  // The server's entry as the registration writes it, indented for `depth` levels of nesting.
  std::string entry() const {
    // Doubled braces are fmt's way to write one brace. The first line has no indentation because
    // the surrounding document supplies it, and the closing brace stands at six blanks, so the
    // text fits only directly under `mcp.servers`.
    return fmt::format(R"("tarnix-mcp": {{
        "type": "local",
        "command": [
          "{}",
          "{}"
        ],
        "environment": {{
          "VELKOR_DB": "{}"
        }},
        "enabled": true
      }})",
                       node().string(), script(), db());
  }

  test::TempDir tmp;
  test::ScopedEnv res_env{"VELKOR_RESOURCE_DIR", (tmp.path() / "res").c_str()};
  test::ScopedEnv home_env{"HOME", (tmp.path() / "home").c_str()};
  test::ScopedEnv cfg_env{"XDG_CONFIG_HOME", (tmp.path() / "cfg").c_str()};
  test::ScopedEnv data_env{"XDG_DATA_HOME", (tmp.path() / "data").c_str()};
  // An explicit Node.js keeps the expected command independent of what the machine has installed.
  test::ScopedEnv node_env{"VELKOR_NODE", (tmp.path() / "bin/node").c_str()};
  test::BridgeFixture f;
};

// Files are compared byte for byte, since the order of members, the indentation and the missing
// line end are all part of what the user gets to see.
TEST_F(Mcp, RegistrationWritesTheEntryAndKeepsTheRest) {
  struct Case {
    std::string name;
    std::optional<std::string> before;  // none: no file
    std::optional<std::string> after;   // none: the answer is `error` and the file is as it was
    std::string error;
  };
  const std::string fresh = fmt::format(R"({{
  "$schema": "https://opencode.ai/config.json",
  "mcp": {{
    "servers": {{
      {}
    }}
  }}
}})",
                                        entry());
  // An existing entry is replaced whole at its place: the `"enabled":false` of the old one does
  // not survive. A new entry goes last among the servers, and `$schema` is added only when it is
  // missing, after the user's members. An escaped letter is written as the letter itself. An empty
  // file is an error, unlike no file at all.
  const std::vector<Case> cases = {
      {"no file yet", std::nullopt, fresh, ""},
      {"empty object", "{}", fresh, ""},
      {"own members kept in their order, schema kept",
       R"({"theme":"dark","mcp":{"servers":{"zeta":{"type":"remote"},"tarnix-mcp":{"enabled":false}},"gh":{"x":1}},"$schema":"mine","agent":{"b":2,"a":1}})",
       fmt::format(R"({{
  "theme": "dark",
  "mcp": {{
    "servers": {{
      "zeta": {{
        "type": "remote"
      }},
      {}
    }},
    "gh": {{
      "x": 1
    }}
  }},
  "$schema": "mine",
  "agent": {{
    "b": 2,
    "a": 1
  }}
}})",
                   entry()),
       ""},
      {"a new entry goes after the user's servers", R"({"mcp":{"servers":{"b":{},"a":{}}}})",
       fmt::format(R"({{
  "mcp": {{
    "servers": {{
      "b": {{}},
      "a": {{}},
      {}
    }}
  }},
  "$schema": "https://opencode.ai/config.json"
}})",
                   entry()),
       ""},
      {"unicode stays as it is", R"({"note":"caf\u00e9 ✓"})",
       fmt::format(R"({{
  "note": "café ✓",
  "$schema": "https://opencode.ai/config.json",
  "mcp": {{
    "servers": {{
      {}
    }}
  }}
}})",
                   entry()),
       ""},
      {"mcp a string", R"({"mcp":"off"})", std::nullopt, "opencode config `mcp` is not an object"},
      {"servers an array", R"({"mcp":{"servers":[]}})", std::nullopt, "opencode config `mcp.servers` is not an object"},
      {"an array", R"([{"mcp":{}}])", std::nullopt, "opencode config is not a JSON object"},
      {"a string", R"("x")", std::nullopt, "opencode config is not a JSON object"},
      {"not JSON", "{\"mcp\": {,}", std::nullopt, "opencode config is not valid JSON: " + config().string()},
      {"empty file", "", std::nullopt, "opencode config is not valid JSON: " + config().string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without the folder, so the case with no file also shows that the folder
    // gets created.
    fs::remove_all(cfg());
    if (c.before) {
      fs::create_directories(config().parent_path());
      test::write_file(config(), *c.before);
    }
    auto r = f.call("register_opencode_mcp", Json::object());
    if (c.after) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, config().string());
      EXPECT_EQ(test::read_file(config()), *c.after);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
      // A file that cannot be understood may hold the user's settings, so a failed run must leave
      // every byte as it was.
      EXPECT_EQ(test::read_file(config()), *c.before);
    }
  }
  // A folder where the file should be: the system's text, nothing made.
  fs::remove_all(cfg());
  // The path itself is a folder here, so there is nothing to parse and the failure comes from
  // reading.
  fs::create_directories(config());
  auto r = f.call("register_opencode_mcp", Json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "not a regular file");
}

// A start finds the entry in place far more often than not: the user's file is then not
// written at all, whatever its order, spacing or repeated keys; only a changed entry writes it.
TEST_F(Mcp, RegistrationWritesOnlyWhenTheEntryChanges) {
  // The same entry as entry() writes, but with its members in another order, odd spacing, a
  // repeated "zeta" and no `$schema`. Equal text would not test that entries are compared by their
  // meaning.
  const auto with_entry = [&](std::string_view node_path) {
    return fmt::format(R"({{"zeta": 1, "mcp": {{"servers": {{"tarnix-mcp": {{"enabled": true,
  "environment": {{"VELKOR_DB": "{}"}}, "command": ["{}", "{}"], "type": "local"}}, "a": {{}}}}}},
  "zeta": 2, "alpha": [3]}}
)",
                       db(), node_path, script());
  };
  fs::create_directories(config().parent_path());
  const std::string same = with_entry(node().string());
  test::write_file(config(), same);
  struct stat before {};
  // The inode is noted because equal bytes alone cannot show that the file was not replaced by an
  // identical copy.
  ASSERT_EQ(::stat(config().c_str(), &before), 0);
  for (int i = 0; i < 3; ++i) {
    auto r = f.call("register_opencode_mcp", Json::object());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, config().string());
  }
  // `$schema` is still missing after three runs: its absence alone is no reason to write.
  EXPECT_EQ(test::read_file(config()), same);
  struct stat after {};
  ASSERT_EQ(::stat(config().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced though its entry was in place";

  // Another Node.js: the entry changes in its place, every other member keeps its order; the
  // repeated "zeta" is one member now, at its first place with its last value.
  test::write_file(config(), with_entry("/old/node"));
  // One changed path in the command is enough for a write, and then the whole document is laid out
  // afresh and gets its `$schema`.
  ASSERT_TRUE(f.call("register_opencode_mcp", Json::object()));
  EXPECT_EQ(test::read_file(config()), fmt::format(R"({{
  "zeta": 2,
  "mcp": {{
    "servers": {{
      {},
      "a": {{}}
    }}
  }},
  "alpha": [
    3
  ],
  "$schema": "https://opencode.ai/config.json"
}})",
                                                   entry()));
  // The file just written must count as up to date on the next run, or every start would replace
  // it again.
  const std::string written = test::read_file(config());
  ASSERT_EQ(::stat(config().c_str(), &before), 0);
  ASSERT_TRUE(f.call("register_opencode_mcp", Json::object()));
  EXPECT_EQ(test::read_file(config()), written);
  ASSERT_EQ(::stat(config().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
}

TEST_F(Mcp, ConfigurationAndDatabasePaths) {
  {
    // An empty variable has to count as unset. Taken literally, it would lead to a path without
    // the home folder in front.
    test::ScopedEnv empty("XDG_CONFIG_HOME", "");
    auto r = f.call("register_opencode_mcp", Json::object());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (home() / ".config/opencode/opencode.json").string());
    // The application folder follows the same variable: ~/.config/Velkor.
    auto doc = nlohmann::json::parse(test::read_file(home() / ".config/opencode/opencode.json"));
    // The database path inside the entry is worked out from the same variable, so the server opens
    // the application's own database.
    EXPECT_EQ(doc["mcp"]["servers"]["tarnix-mcp"]["environment"]["VELKOR_DB"],
              (home() / ".config/Velkor/velkor.db").string());
  }
  auto dir = f.call("get_mcp_resource_dir", Json::object());
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, script());
  EXPECT_TRUE(dir->get<std::string>().ends_with("tarnix-mcp/index.mjs"));

  fs::remove_all(res() / "mcp");
  EXPECT_EQ(f.call("get_mcp_resource_dir", Json::object()).error(), "resource folder not found: mcp");
  EXPECT_EQ(f.call("register_opencode_mcp", Json::object()).error(), "resource folder not found: mcp");
  // The first registration went to the folder under the home, so this path was never written, and
  // a missing resource must fail before anything is created here.
  EXPECT_FALSE(fs::exists(config()));
}

// Cleaning the data copy is a side step of the registration: whatever state the copy is in, the
// command itself has to succeed.
TEST_F(Mcp, DataFolderCopyLosesOnlyItsEntry) {
  struct Case {
    std::string before;
    std::optional<std::string> after;  // none: untouched
  };
  // Removing the entry rewrites the file with two-blank indentation. The other three have no entry
  // to remove: one holds another server, one has the name in an array instead of as a key, and one
  // is not JSON.
  const std::vector<Case> cases = {
      {R"({"mcp":{"servers":{"tarnix-mcp":{"type":"local"},"other":{"type":"remote"}}},"z":1})",
       "{\n  \"mcp\": {\n    \"servers\": {\n      \"other\": {\n        \"type\": \"remote\"\n      }\n    }\n  },\n  "
       "\"z\": 1\n}"},
      // Without the entry, the file is not rewritten: its own formatting stays.
      {"{\"mcp\":{\"servers\":{\"other\":{}}}}\n", std::nullopt},
      {"{\"mcp\":[\"tarnix-mcp\"]}", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    fs::create_directories(data_copy().parent_path());
    test::write_file(data_copy(), c.before);
    auto r = f.call("register_opencode_mcp", Json::object());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(test::read_file(data_copy()), c.after.value_or(c.before));
  }
  // The data copy that is the configuration itself keeps its entry.
  test::ScopedEnv same("XDG_DATA_HOME", cfg().c_str());
  // Both variables now lead to the same file. Without a check for this, the clean-up would remove
  // the entry the registration is there to keep.
  ASSERT_TRUE(f.call("register_opencode_mcp", Json::object()));
  EXPECT_TRUE(nlohmann::json::parse(test::read_file(config()))["mcp"]["servers"].contains("tarnix-mcp"));
}

TEST_F(Mcp, ModeAndLinkOfTheConfigurationAreKept) {
  // A common set-up: the real file lives in a folder of its own and the configuration path is only
  // a link to it.
  const auto real = tmp.path() / "dotfiles/opencode.json";
  fs::create_directories(real.parent_path());
  test::write_file(real, R"({"provider":{"x":{"options":{"apiKey":"sk-secret"}}}})");
  ::chmod(real.c_str(), 0600);
  fs::create_directories(config().parent_path());
  fs::create_symlink(real, config());

  ASSERT_TRUE(f.call("register_opencode_mcp", Json::object()));
  // Replacing the file under the link's own name would put a plain file where the link was and
  // leave the real one out of date, so the write has to reach the link's target.
  EXPECT_TRUE(fs::is_symlink(config()));
  struct stat st {};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  // The mask leaves the permission bits and drops the file type that stat also reports. The file
  // holds a key, so a rewrite must not open it to others.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  auto doc = nlohmann::json::parse(test::read_file(real));
  EXPECT_EQ(doc["provider"]["x"]["options"]["apiKey"], "sk-secret");
  EXPECT_TRUE(doc["mcp"]["servers"].contains("tarnix-mcp"));

  // A new file is the user's alone too.
  fs::remove_all(cfg());
  // The removal above took away the link and not its target, so this run starts with no
  // configuration at all.
  ASSERT_TRUE(f.call("register_opencode_mcp", Json::object()));
  ASSERT_EQ(::stat(config().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Many writers and one reader work on a single file. Every run reads the document, changes it and
// writes it back, so the member that was there before must survive all of them.
TEST_F(Mcp, RunsRacingTheStartUpLeaveValidJson) {
  fs::create_directories(config().parent_path());
  test::write_file(config(), R"({"keep":true})");
  std::atomic<bool> done{false};
  // Bad reads are counted and judged at the end, so the reader goes on reading for as long as
  // there are writers.
  std::atomic<int> bad{0};
  // A reader sees the old document or the new one, never a half.
  std::thread reader([&] {
    while (!done) {
      auto text = test::read_file(config());
      if (!nlohmann::json::accept(text)) ++bad;
    }
  });
  // The start-up's run is the same function on a thread of its own.
  std::thread startup([] { (void)register_opencode_mcp(); });
  std::vector<std::future<Result<Json>>> calls;
  for (int i = 0; i < 20; ++i) {
    // The launch policy forces a thread for each call; with the default policy, a call could wait
    // and run only at get(), one after the other.
    calls.push_back(std::async(std::launch::async, [&] { return f.call("register_opencode_mcp", Json::object()); }));
  }
  std::vector<std::thread> direct;
  for (int i = 0; i < 20; ++i) direct.emplace_back([] { (void)register_opencode_mcp(); });
  // A failure here must not end the test early: leaving with threads that were not joined would
  // terminate the process.
  for (auto& c : calls) EXPECT_TRUE(c.get());
  for (auto& t : direct) t.join();
  startup.join();
  // Set only after every writer has finished, so that the reader covers all the writes.
  done = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
  auto doc = nlohmann::json::parse(test::read_file(config()));
  EXPECT_EQ(doc["keep"], true);
  // Had two runs each added an entry, or one lost the document, the count would not be one.
  EXPECT_EQ(doc["mcp"]["servers"].size(), 1u);
  // No temporary file is left beside it.
  std::size_t files = 0;
  // The configuration file should be alone in its folder, so a leftover of an interrupted or
  // competing write raises the count.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(config().parent_path())) ++files;
  EXPECT_EQ(files, 1u);
}

// Leading v's are dropped, the rest is split at dots, and a part that is not a whole unsigned
// 32-bit number is left out and does not count as zero. "20.0.0-rc1" gives {20, 0} because "0-rc1"
// is no number, and 4294967296 is one too large, which leaves {1}. A plus sign is accepted; a
// minus sign and digits of other scripts are not.
TEST(McpVersionKey, Table) {
  const std::vector<std::pair<std::string, std::vector<std::uint32_t>>> cases = {
      {"v24.1.0", {24, 1, 0}},
      {"20.0.0-rc1", {20, 0}},
      {"system", {}},
      {"vv18.2", {18, 2}},
      {"+7.+8", {7, 8}},
      {"4294967295", {4294967295u}},
      {"4294967296.1", {1}},
      {"1..2", {1, 2}},
      {"", {}},
      {"v", {}},
      {"1.-2.3", {1, 3}},
      {"٣.1", {1}},
  };
  for (const auto& [name, key] : cases) EXPECT_EQ(version_key(name), key) << name;
  // Keys compare number by number, and a key that is the start of another is the smaller one. A
  // name without numbers has an empty key and so sorts below every version.
  EXPECT_LT(version_key("system"), version_key("v0"));
  EXPECT_LT(version_key("v24.1"), version_key("v24.1.0"));
  EXPECT_LT(version_key("v24.1.0"), version_key("v24.10.0"));
}

TEST_F(Mcp, NodeDiscovery) {
  const auto nvm = home() / ".nvm/versions/node";
  // "system" has a binary as well, so only its empty key keeps it from being chosen.
  for (const char* v : {"v18.20.4", "v24.1.0", "v22.12.0", "system"}) touch(nvm / v / "bin/node");
  struct Case {
    std::string name;
    std::optional<std::string> env;
    std::string expected;
  };
  // The variable wins whenever its path exists, even if that is a folder, since only existence is
  // checked. Otherwise the search goes on to the nvm versions.
  const std::vector<Case> cases = {
      {"the variable, a file", node().string(), node().string()},
      {"the variable, a folder", tmp.path().string(), tmp.path().string()},
      {"the variable naming nothing is ignored", (tmp.path() / "none").string(), (nvm / "v24.1.0/bin/node").string()},
      {"unset: the newest nvm version", std::nullopt, (nvm / "v24.1.0/bin/node").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A null pointer stands for removing the variable, which is a different case from setting it
    // to an empty text.
    test::ScopedEnv env("VELKOR_NODE", c.env ? c.env->c_str() : nullptr);
    EXPECT_EQ(find_node(), c.expected);
  }
  test::ScopedEnv env("VELKOR_NODE", nullptr);
  touch(nvm / "v24.10.0/bin/node");
  EXPECT_EQ(find_node(), (nvm / "v24.10.0/bin/node").string());
  // The newest without a binary: no older one is tried.
  fs::create_directories(nvm / "v30.0.0");
  const std::string fallback = find_node();
  // What comes next depends on the machine: a fixed place where Node.js is installed, or the bare
  // name.
  EXPECT_TRUE(fallback == "node" || fallback.starts_with("/usr/local/") || fallback.starts_with("/opt/homebrew/"))
      << fallback;
}

// Adds the installer script to the base fixture. It is really run, so the stub that stands for
// Node.js is not enough here.
class McpInstaller : public Mcp {
 protected:
  void SetUp() override {
    Mcp::SetUp();
    fs::create_directories(res() / "mcp/clients");
    fs::copy_file(VELKOR_FAKE_SETUP, setup());
    // The name must be free before the link can be made. The link keeps the path that VELKOR_NODE
    // already holds, so node() is still the path expected in the arguments.
    fs::remove(node());
    fs::create_symlink(VELKOR_NODE_BIN, node());
  }
  // A test below shortens the installer's bound, which is kept outside the fixture and has to be
  // put back.
  void TearDown() override { set_limits({}); }
  fs::path setup() const { return res() / "mcp/clients/setup.mjs"; }
  fs::path log() const { return tmp.path() / "argv.log"; }
  test::ScopedEnv log_env{"FAKE_SETUP_LOG", (tmp.path() / "argv.log").c_str()};
};

TEST_F(McpInstaller, OutputBecomesTheAnswer) {
  struct Case {
    std::string command;
    Json args;
    std::string mode;
    bool ok;
    std::string text;
  };
  const std::string n = node().string();
  // In the "argv" mode the answer is the argument list the script received, which shows that the
  // prompt is asked for without --json and that an id with a hyphen and a blank stays one
  // argument. Text on the standard output is the answer even if the installer reports a failure
  // with it; without any, the error stream becomes the error, and with neither a fixed text does.
  const std::vector<Case> cases = {
      {"mcp_clients_status", Json::object(), "argv", true, R"(["status","--json","--node",")" + n + "\"]"},
      {"mcp_client_apply", {{"id", "claude"}}, "argv", true, R"(["apply","claude","--json","--node",")" + n + "\"]"},
      {"mcp_client_prompt", {{"id", "-x y"}}, "argv", true, R"(["prompt","-x y","--node",")" + n + "\"]"},
      {"mcp_clients_status", Json::object(), "stdout-exit1", true, R"({"ok":false})"},
      {"mcp_client_apply", {{"id", "codex"}}, "stderr-only", false, "installer broke"},
      {"mcp_client_prompt", {{"id", "codex"}}, "blank", false, "the client installer produced no output"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.mode);
    test::ScopedEnv mode("FAKE_SETUP_MODE", c.mode.c_str());
    // Each case has to read a log written by its own run.
    fs::remove(log());
    auto r = f.call(c.command, c.args);
    if (c.ok) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, c.text);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.text);
    }
    // The script path comes first, then the command's own words.
    auto argv = nlohmann::json::parse(test::read_file(log()));
    EXPECT_EQ(argv[0], setup().string());
  }
  // A missing argument is refused before the command starts the installer.
  EXPECT_EQ(f.call("mcp_client_apply", Json::object()).error(),
            "invalid args `id` for command `mcp_client_apply`: command mcp_client_apply missing required key id");
}

TEST_F(McpInstaller, MissingPiecesAreNamed) {
  fs::remove(setup());
  // Removing the log first makes its absence below mean that no installer was run.
  fs::remove(log());
  for (const char* command : {"mcp_clients_status", "mcp_client_prompt"}) {
    EXPECT_EQ(f.call(command, {{"id", "claude"}}).error(), "client installer not found: " + setup().string());
  }
  EXPECT_FALSE(fs::exists(log()));

  // The script is put back so that Node.js is the only piece missing in the next call.
  fs::copy_file(VELKOR_FAKE_SETUP, setup());
  // Nothing named node anywhere: the bare name is left to a PATH that has none.
  test::ScopedEnv no_node("VELKOR_NODE", nullptr);
  test::ScopedEnv path("PATH", (tmp.path() / "empty").c_str());
  // The fixed places outside the temporary home cannot be hidden, so on a machine with Node.js in
  // one of them this case cannot be produced.
  if (find_node() != "node") GTEST_SKIP() << "a Node.js is installed at " << find_node();
  EXPECT_EQ(f.call("mcp_clients_status", Json::object()).error(),
            "Node.js 20 or newer is required (the MCP server needs it). Install it from https://nodejs.org and restart "
            "Tarnix.");
}

TEST_F(McpInstaller, AHungInstallerIsStoppedWithItsGroupWhileOtherCommandsGoOn) {
  // The bound has to be set before the call starts, and its number appears in the error text.
  set_limits({.installer = std::chrono::seconds(1)});
  const auto pids = tmp.path() / "pids";
  test::ScopedEnv mode("FAKE_SETUP_MODE", "hang");
  test::ScopedEnv pid_env("FAKE_SETUP_PIDS", pids.c_str());
  auto pending = std::async(std::launch::async, [&] { return f.call("mcp_clients_status", Json::object()); });
  // The line end shows that the process ids have been written completely; the mere existence of
  // the file could be noticed too early.
  ASSERT_TRUE(
      test::poll_until([&] { return fs::exists(pids) && test::read_file(pids).ends_with("\n"); }, test::kEventBound));
  // A synchronous command is answered while the installer hangs.
  auto sync = f.call("get_mcp_resource_dir", Json::object());
  ASSERT_TRUE(sync) << sync.error();
  // The installer's call is still unfinished after the other command was answered, so the two did
  // overlap.
  EXPECT_EQ(pending.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  auto r = pending.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the client installer did not finish within 1 s");
  pid_t installer = 0, helper = 0;
  std::istringstream(test::read_file(pids)) >> installer >> helper;
  // Reading stops at the first missing number, so a valid second one means that both are known.
  ASSERT_GT(helper, 0);
  // A stopped process may stay as a zombie, state Z, until its parent collects it. That counts as
  // ended, and polling allows for the time it takes.
  EXPECT_TRUE(test::poll_until(
      [&] {
        auto a = test::proc_stat(installer);
        auto b = test::proc_stat(helper);
        return (!a || a->state == 'Z') && (!b || b->state == 'Z');
      },
      test::kEventBound));
  // The installer's process id serves as the id of its group, so this also finds helpers that did
  // not report themselves.
  EXPECT_TRUE(test::live_group_members(installer).empty());
}

}  // namespace
}  // namespace velkor
