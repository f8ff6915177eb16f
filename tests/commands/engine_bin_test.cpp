// Agent engine resolution over a temporary home with fake executables, and cli_capabilities.
#include <sys/stat.h>

#include <optional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agents/catalog.h"
#include "agents/executables.h"
#include "bridge/bridge_fixture.h"
#include "commands/engine_bin.h"
#include "support/temp_dir.h"

namespace velkor {
namespace {

namespace fs = std::filesystem;
using namespace agents;
using namespace commands::engine_bin;

// Names are trimmed first, then compared without regard to case against a set of aliases. A name
// that matches none comes back trimmed but with its case kept, so "MyCli" stays "MyCli". Blank
// input gives no value rather than an empty name. The trimming covers Unicode blanks too, as the
// row with U+00A0 and U+3000 shows.
TEST(EngineNames, AliasesMapToBinaries) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"  Claude-Code \t", "claude"},
      {"claudecode", "claude"},
      {"CLAUDE", "claude"},
      {"Cursor", "agent"},
      {"cursor-agent", "agent"},
      {"agent", "agent"},
      {"antigravity", "agy"},
      {"AGY", "agy"},
      {"github-copilot", "copilot"},
      {"copilotcli", "copilot"},
      {"Gemini-CLI", "gemini"},
      {"mimo-code", "mimo"},
      {"muse-code", "muse"},
      {"codex", "codex"},
      {"MyCli", "MyCli"},
      {" my cli ", "my cli"},
      {"\u00A0opencode\u3000", "opencode"},
      {"", std::nullopt},
      {" \t\n ", std::nullopt},
      // Exact matches only: no prefix, no inner blanks.
      {"claude-code-x", "claude-code-x"},
      {"cursor agent", "cursor agent"},
  };
  for (const auto& [name, binary] : cases) EXPECT_EQ(binary_name(name), binary) << "'" << name << "'";
}

// Trimming, case folding and aliases apply here as in binary_name, but the whole string must then
// be one known name. Arguments ("claude --resume"), either kind of path separator and a longer
// name ("claudex") all make it unknown.
TEST(EngineNames, KnownBinaries) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"claude", true},
      {" GEMINI ", true},
      {"pi", true},
      {"Kilo", true},
      {"muse-code", true},
      {"antigravity", true},
      {"opencode", true},
      {"crush", true},
      {"claude --resume", false},
      {"bin/claude", false},
      {"/usr/bin/claude", false},
      {"bin\\claude", false},
      {"", false},
      {"   ", false},
      {"bash", false},
      {"claudex", false},
  };
  for (const auto& [command, known] : cases) EXPECT_EQ(is_known_binary(command), known) << "'" << command << "'";
}

// Each test gets its own HOME and PATH under a temporary folder, so what it finds depends on the
// files it makes. The fixed system folders such as /usr/bin are still searched, which is why names
// meant to be missing are unlikely ones like "velkor-absent-engine".
class EngineSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp.path() / "home");
    fs::create_directories(tmp.path() / "empty");
  }
  fs::path home() const { return tmp.path() / "home"; }
  // A file at `rel` under the temporary folder with the given permission bits.
  fs::path make(const std::string& rel, mode_t mode = 0755) {
    auto p = tmp.path() / rel;
    fs::create_directories(p.parent_path());
    // The mode is set by a separate chmod after the write because chmod applies the bits exactly,
    // while a mode given at creation is filtered by the umask.
    test::write_file(p, "#!/bin/sh\nexit 0\n");
    ::chmod(p.c_str(), mode);
    return p;
  }
  // This must stay declared before the two environment members: their initializers read its path,
  // and members are destroyed in reverse order, so the folder outlives both overrides.
  test::TempDir tmp;
  test::ScopedEnv home_env{"HOME", (tmp.path() / "home").c_str()};
  test::ScopedEnv path_env{"PATH", (tmp.path() / "empty").c_str()};
};

TEST_F(EngineSearch, FindsAliasesInTheUsersFoldersInOrder) {
  // Both folders hold a claude, and .local/bin wins because it comes before .opencode/bin in the
  // search order.
  auto local = make("home/.local/bin/claude");
  make("home/.opencode/bin/claude");
  EXPECT_EQ(resolve("  Claude-Code ").value(), local);

  // The file is named for the binary, not the alias: "Cursor" has to become "agent" before the
  // folders are searched.
  auto agent = make("home/bin/agent");
  EXPECT_EQ(resolve("Cursor").value(), agent);
  auto agy = make("home/.npm-global/bin/agy");
  EXPECT_EQ(resolve("antigravity").value(), agy);
}

TEST_F(EngineSearch, SkipsWhatIsNotExecutable) {
  // The three candidates lie in search order, .local/bin, .opencode/bin, .cargo/bin, so the last
  // is reached only if both before it are passed over. The folder has execute bits of its own, so
  // testing the bits alone would accept it.
  make("home/.local/bin/mycli", 0644);                     // no execute bit
  fs::create_directories(home() / ".opencode/bin/mycli");  // a folder
  // Mode 0610 gives execute to the group but not to the owner. It still counts, so the check looks
  // at the mode bits and not at whether this user could run the file.
  auto group_only = make("home/.cargo/bin/mycli", 0610);   // one execute bit is enough
  EXPECT_EQ(resolve("mycli").value(), group_only);

  // A link is followed: to an executable it counts, dangling it does not.
  fs::create_directories(home() / ".bun/bin");
  // .bun/bin is searched before bin, so the dangling link is met first and must not end the
  // search.
  fs::create_symlink(tmp.path() / "nowhere", home() / ".bun/bin/linked");
  auto target = make("elsewhere/linked-target");
  fs::create_directories(home() / "bin");
  fs::create_symlink(target, home() / "bin/linked");
  // The answer is the path of the link itself, not of the file it points to.
  EXPECT_EQ(resolve("linked").value(), home() / "bin/linked");
}

TEST_F(EngineSearch, PathPiecesAreTrimmedAndKeepTheirOrder) {
  auto a = make("a/mycli");
  auto b = make("b/mycli");
  auto only_b = make("b/onlyb");
  // Split at the colons this gives an empty piece, folder a, a piece of blanks only, and folder b
  // with blanks around it. The first and third must not disturb the search, and b is found only
  // once trimmed.
  const std::string path = ":" + (tmp.path() / "a").string() + ": \t :  " + (tmp.path() / "b").string() + "  ";
  test::ScopedEnv env("PATH", path.c_str());
  EXPECT_EQ(resolve("mycli").value(), a);
  EXPECT_EQ(resolve("onlyb").value(), only_b);

  // resolve_in over a list of the caller's own.
  std::vector<fs::path> folders = {tmp.path() / "empty", tmp.path() / "b"};
  // The caller's folders come before the PATH text, so b wins although a also holds mycli.
  EXPECT_EQ(resolve_in("mycli", folders, (tmp.path() / "a").string()).value(), b);
  EXPECT_EQ(resolve_in("mycli", {}, "  " + (tmp.path() / "a").string() + "\t").value(), a);
  // The PATH variable still names folder a at this point, where mycli exists. Finding nothing
  // shows that resolve_in uses only its arguments and never falls back on the environment.
  EXPECT_FALSE(resolve_in("mycli", {}, "").has_value());
  EXPECT_FALSE(resolve_in("mycli", {}, " : :").has_value());
}

TEST_F(EngineSearch, UnknownNamesKeepTheirCase) {
  auto p = make("home/.local/bin/MyCli");
  EXPECT_EQ(resolve("MyCli").value(), p);
  auto miss = resolve("velkor-MyCli-absent");
  ASSERT_FALSE(miss);
  EXPECT_NE(miss.error().find("looked for 'velkor-MyCli-absent'"), std::string::npos) << miss.error();
}

TEST_F(EngineSearch, AbsolutePathsAreTakenAsTheyAre) {
  auto exec = make("tools/claude");
  auto plain = make("tools/notes", 0644);
  EXPECT_EQ(resolve(" " + exec.string() + " ").value(), exec);
  // A path that exists without an execute bit, a missing path and a folder share one message,
  // which quotes the path after trimming.
  EXPECT_EQ(resolve(plain.string()).error(), plain.string() + " is not executable or does not exist");
  auto missing = (tmp.path() / "tools/none").string();
  EXPECT_EQ(resolve("  " + missing).error(), missing + " is not executable or does not exist");
  // An absolute path is not looked for anywhere else, even when a folder holds that name.
  make("home/.local/bin/none");
  EXPECT_FALSE(resolve(missing));
  EXPECT_EQ(resolve(tmp.path().string()).error(), tmp.path().string() + " is not executable or does not exist");
}

TEST_F(EngineSearch, FailureTexts) {
  EXPECT_EQ(resolve("").error(), "No engine selected");
  EXPECT_EQ(resolve(" \t ").error(), "No engine selected");

  const std::string h = home().string();
  // The message opens with the name as it was given, leading blank included, while the quoted name
  // is the trimmed one that was searched for.
  EXPECT_EQ(resolve(" velkor-absent-engine").error(),
            " velkor-absent-engine is not installed: looked for 'velkor-absent-engine' in " + h + "/.local/bin, " + h +
                "/.opencode/bin, " + h + "/.cargo/bin, " + h + "/.bun/bin, " + h + "/.npm-global/bin, " + h +
                "/bin, /home/linuxbrew/.linuxbrew/bin, /usr/local/bin, /usr/bin, /bin and in PATH");

  // Without a usable HOME the folders hang off "/" (and /bin is listed twice).
  const std::string rooted =
      "/.local/bin, /.opencode/bin, /.cargo/bin, /.bun/bin, /.npm-global/bin, /bin, /home/linuxbrew/.linuxbrew/bin, "
      "/usr/local/bin, /usr/bin, /bin";
  // The cast gives both list elements the same type, without which the loop's list type could not
  // be deduced. The second value is not valid UTF-8 and is treated like a HOME that is not set.
  for (const char* value : {static_cast<const char*>(nullptr), "/home/\xFF\xFE"}) {
    test::ScopedEnv env("HOME", value);
    EXPECT_EQ(resolve("velkor-absent-engine").error(),
              "velkor-absent-engine is not installed: looked for 'velkor-absent-engine' in " + rooted + " and in PATH");
  }
}

TEST_F(EngineSearch, CliCapabilities) {
  make("home/.local/bin/claude");
  make("home/.local/bin/agent");
  test::BridgeFixture f;
  register_commands(f.table);
  struct Case {
    std::string agent;
    std::string answer;
  };
  // Two lookups feed each answer. The capability flags come from a table matched without regard to
  // case but with no trimming or aliases, while "installed" follows the engine search, which does
  // both. So " claude" has every flag false and is still installed.
  const std::vector<Case> cases = {
      {"CLAUDE", R"({"skills":true,"mcp":true,"plugins":true,"installed":true})"},
      // An alias has no capabilities of its own, but its CLI is found.
      {"claude-code", R"({"skills":false,"mcp":false,"plugins":false,"installed":true})"},
      {"Cursor", R"({"skills":false,"mcp":true,"plugins":true,"installed":true})"},
      {"velkor-absent-engine", R"({"skills":false,"mcp":false,"plugins":false,"installed":false})"},
      {"", R"({"skills":false,"mcp":false,"plugins":false,"installed":false})"},
      // No trimming for the capability table.
      {" claude", R"({"skills":false,"mcp":false,"plugins":false,"installed":true})"},
  };
  for (const auto& c : cases) {
    auto r = f.call("cli_capabilities", {{"agent", c.agent}});
    ASSERT_TRUE(r) << r.error();
    // The answer is compared as text, so the order of the keys is checked along with their values.
    EXPECT_EQ(r->dump(), c.answer) << "'" << c.agent << "'";
  }
  // These calls skip the bridge and leave "installed" unchecked, since none of these engines is
  // made here and a real one in a system folder would change it.
  for (const char* agent : {"gemini", "opencode", "cline", "goose", "amp", "kilo", "mimo", "muse"}) {
    EXPECT_TRUE(cli_capabilities(agent)->skills) << agent;
  }
  for (const char* agent : {"codex", "crush", "aider", "copilot", "cursor", "pi"}) {
    auto c = cli_capabilities(agent).value();
    EXPECT_TRUE(!c.skills && c.mcp && c.plugins) << agent;
  }
  EXPECT_EQ(f.call("cli_capabilities", Json::object()).error(),
            "invalid args `agent` for command `cli_capabilities`: command cli_capabilities missing required key agent");
}

// Asked for, the answer adds the words a terminal starts the agent on one prompt with; without
// the key it is the answer above.
TEST_F(EngineSearch, CliCapabilitiesPromptArgs) {
  for (const char* bin : {"claude", "copilot", "opencode", "codex"}) make(std::string("home/.local/bin/") + bin);
  test::BridgeFixture f;
  register_commands(f.table);
  // An empty promptArgs does not mean the engine is missing: codex is installed and has none, just
  // like the absent engine. The key is present in both cases.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"claude", R"({"skills":true,"mcp":true,"plugins":true,"installed":true,"promptArgs":["-p"]})"},
      {"copilot", R"({"skills":false,"mcp":true,"plugins":true,"installed":true,"promptArgs":["-p"]})"},
      {"OpenCode", R"({"skills":true,"mcp":true,"plugins":true,"installed":true,"promptArgs":["run"]})"},
      {"codex", R"({"skills":false,"mcp":true,"plugins":true,"installed":true,"promptArgs":[]})"},
      {"velkor-absent-engine", R"({"skills":false,"mcp":false,"plugins":false,"installed":false,"promptArgs":[]})"},
  };
  for (const auto& [agent, answer] : cases) {
    auto r = f.call("cli_capabilities", {{"agent", agent}, {"promptArgs", true}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->dump(), answer) << agent;
  }
  // An explicit false gives the same answer as leaving the key out: promptArgs is omitted, not
  // sent as an empty list.
  auto plain = f.call("cli_capabilities", {{"agent", "claude"}, {"promptArgs", false}});
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->dump(), R"({"skills":true,"mcp":true,"plugins":true,"installed":true})");
}

}  // namespace
}  // namespace velkor
