// OpenCode's model catalogue with the fake CLI as opencode (verbose, plain, missing, hanging),
// its model cache, Ollama's configuration and the user's OpenCode configuration.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "cli_sessions/cli_sessions.h"
#include "support/agent_home.h"
#include "support/poll_until.h"
#include "support/proc.h"

using namespace velkor::cli_sessions;
using velkor::test::AgentHome;
using velkor::test::ScopedEnv;
namespace fs = std::filesystem;

namespace {

// Through the serialised text, so an unset limit or an empty variants list is checked as a missing
// key.
nlohmann::json as_json(const std::vector<LocalCliModel>& models) {
  return nlohmann::json::parse(to_json_text(to_json(models)));
}

// The resolver looks for the file each time it is called and ignores the name it is given. A test
// can therefore ask once before fake_cli and once after, and get "not installed" and then the CLI.
// It captures the path by value, as it outlives this function.
OpencodeModelSource from_home(const AgentHome& home, std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
  OpencodeModelSource s;
  const auto bin = home.home() / ".local/bin/opencode";
  s.resolve = [bin](std::string_view) -> velkor::Result<fs::path> {
    std::error_code ec;
    if (fs::exists(bin, ec)) return bin;
    return velkor::fail("opencode is not installed");
  };
  s.timeout = timeout;
  return s;
}

// The variables are set to nullptr for each test, so that values from the developer's own shell
// don't steer the result. Tests that need a value put a ScopedEnv of their own on top, which ends
// before these members do.
class OpencodeModels : public ::testing::Test {
 protected:
  AgentHome home;
  ScopedEnv cache{"XDG_CACHE_HOME", nullptr};
  ScopedEnv config{"XDG_CONFIG_HOME", nullptr};
  ScopedEnv mode{"FAKE_OPENCODE", nullptr};
  // Each entry has its part: a usable limit of 200000, a limit of 0 that has to come out as none,
  // and one for big-pickle that the verbose listing must not pick up.
  void caches() {
    home.write(".cache/opencode/models.json",
               R"({"anthropic":{"models":{"claude-sonnet-4":{"limit":{"context":200000}}}},
                   "openrouter":{"models":{"deepseek/deepseek-chat":{"limit":{"context":0}}}},
                   "opencode":{"models":{"big-pickle":{"limit":{"context":9999}}}}})");
    // Two levels of num_ctx: 40960 for qwen3:14b alone and 8192 for models without an entry of
    // their own.
    home.write(".ollama/config.json", R"({"num_ctx":8192,"models":{"qwen3:14b":{"options":{"num_ctx":40960}}}})");
  }
};

// The cache would give big-pickle a limit: the verbose listing is taken as it is.
TEST_F(OpencodeModels, TheVerboseListingAsItIs) {
  home.fake_cli("opencode");
  caches();
  ScopedEnv verbose{"FAKE_OPENCODE", "verbose"};
  const auto want = nlohmann::json::parse(R"([
    {"id":"anthropic/claude-sonnet-4","name":"Claude Sonnet 4","provider":"anthropic","context_limit":200000,"variants":["low","high","max"]},
    {"id":"opencode/big-pickle","name":"Big Pickle Free","provider":"opencode"},
    {"id":"ollama/free-model","name":"Free Model","provider":"ollama"}
  ])");
  EXPECT_EQ(as_json(opencode_local_models(from_home(home))), want);
}

TEST_F(OpencodeModels, PlainListingWithCacheAndOllamaLimits) {
  home.fake_cli("opencode");
  caches();
  ScopedEnv plain{"FAKE_OPENCODE", "plain"};
  // The provider ends at the first slash, so openrouter/deepseek/deepseek-chat belongs to
  // openrouter, and its name comes from the last piece. llama3 has no entry in Ollama's file and
  // gets the general 8192.
  const auto want = nlohmann::json::parse(R"([
    {"id":"anthropic/claude-sonnet-4","name":"Claude Sonnet 4","provider":"anthropic","context_limit":200000},
    {"id":"ollama/qwen3:14b","name":"Qwen3:14b","provider":"ollama","context_limit":40960},
    {"id":"ollama/llama3","name":"Llama3","provider":"ollama","context_limit":8192},
    {"id":"openrouter/deepseek/deepseek-chat","name":"DeepSeek Chat","provider":"openrouter"}
  ])");
  EXPECT_EQ(as_json(opencode_local_models(from_home(home))), want);
  // The XDG folders come first where they are set.
  {
    // The files from caches() are still in the home folder, so a limit of 200000 or 40960 below
    // would mean that the home folder had been read after all.
    velkor::test::TempDir xdg;
    ScopedEnv c{"XDG_CACHE_HOME", xdg.path().c_str()};
    ScopedEnv g{"XDG_CONFIG_HOME", xdg.path().c_str()};
    velkor::test::write_file(xdg.path() / "opencode" / "models.json", "{}");
    fs::create_directories(xdg.path() / "ollama");
    velkor::test::write_file(xdg.path() / "ollama" / "config.json", R"({"options":{"num_ctx":1234}})");
    const auto models = opencode_local_models(from_home(home));
    ASSERT_EQ(models.size(), 4u);
    EXPECT_EQ(models[0].context_limit, std::nullopt);
    // This num_ctx stands under a top-level "options", another place where the general value may
    // be.
    EXPECT_EQ(models[1].context_limit, 1234u);
  }
}

TEST_F(OpencodeModels, TheConfigurationWithoutACli) {
  EXPECT_TRUE(opencode_local_models(from_home(home)).empty());
  // Provider "a" has models of the wrong type and is passed over without losing "x". The limit of
  // 0 counts as none.
  home.write(".config/opencode/opencode.json", R"({"provider":{
      "x":{"models":{"opencode-go-kimi":{"limit":{"context":0}},"gpt-5":{"name":"GPT Five","limit":{"context":400000},"variants":{"high":{},"minimal":{}}},
                     "opencode-zen":{},"clinepass/m":{}}},
      "a":{"models":"not an object"}}})");
  // A key's prefix can override the provider it stands under: opencode-go-kimi becomes
  // opencode-go/kimi, opencode-zen becomes opencode/zen, and clinepass/m keeps its own. The name
  // falls back to the key as written. Variants go from weak to strong, so minimal precedes high
  // although the file and the alphabet have it the other way round.
  const auto want = nlohmann::json::parse(R"([
    {"id":"clinepass/m","name":"clinepass/m","provider":"clinepass"},
    {"id":"x/gpt-5","name":"GPT Five","provider":"x","context_limit":400000,"variants":["minimal","high"]},
    {"id":"opencode-go/kimi","name":"opencode-go-kimi","provider":"opencode-go"},
    {"id":"opencode/zen","name":"opencode-zen","provider":"opencode"}
  ])");
  EXPECT_EQ(as_json(opencode_local_models(from_home(home))), want);
  // A CLI that lists nothing falls back the same way.
  home.fake_cli("opencode");
  EXPECT_EQ(as_json(opencode_local_models(from_home(home))), want);
}

TEST_F(OpencodeModels, AHangingCliIsEndedAndTheNextSourceAsked) {
  home.fake_cli("opencode");
  home.write(".config/opencode/opencode.json", R"({"provider":{"x":{"models":{"m":{}}}}})");
  velkor::test::TempDir tmp;
  const auto log = tmp.path() / "fake.log";
  ScopedEnv fake_log{"FAKE_LOG", log.c_str()};
  ScopedEnv hang{"FAKE_OPENCODE", "hang"};
  // The timeout applies to a CLI that would otherwise never return; the single model expected
  // below can come only from the configuration file.
  const auto models = opencode_local_models(from_home(home, std::chrono::milliseconds(300)));
  ASSERT_EQ(models.size(), 1u);
  EXPECT_EQ(models[0].id, "x/m");
  std::ifstream in(log);
  // Each run of the fake CLI logs its process group after the 15 characters of "opencode-group ".
  std::vector<int> groups;
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("opencode-group ")) groups.push_back(std::stoi(line.substr(15)));
  ASSERT_EQ(groups.size(), 2u);  // the verbose run, then the plain one
  // Looks at whole groups, so a child left behind by the CLI counts as well. It polls because
  // ended processes may take a moment to disappear.
  for (const int g : groups)
    EXPECT_TRUE(velkor::test::poll_until([&] { return velkor::test::live_group_members(g).empty(); },
                                         velkor::test::kEventBound))
        << "group " << g << " left running";
}

TEST(OpencodeModelParsers, VerboseEdgesAndDisplayNames) {
  // A JSON object with no model id on a line before it belongs to nothing and is dropped.
  EXPECT_TRUE(parse_opencode_models_verbose("{\"name\":\"orphan\"}\n").empty());
  EXPECT_TRUE(parse_opencode_models_plain("no slash\n\n").empty());
  // Hyphens and underscores become spaces, and a doubled hyphen gives just one. A colon does not
  // split, so qwen3:14b keeps its tail. Special spellings are found whatever the case, as with
  // OPENAI.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"claude-3.5-sonnet", "Claude 3.5 Sonnet"},
      {"gpt-4o_mini", "GPT 4o Mini"},
      {"deepseek-chat", "DeepSeek Chat"},
      {"glm--4.6", "GLM 4.6"},
      {"mimo-v2", "MiMo V2"},
      {"OPENAI-x", "OpenAI X"},
      {"qwen3:14b", "Qwen3:14b"},
      {"claude-opus-4", "Claude Opus 4"},
      {"llm_haiku", "LLM Haiku"},
      {"", ""},
  };
  for (const auto& [id, name] : names) EXPECT_EQ(pretty_model_id(id), name) << id;
  std::vector<LocalCliModel> ollama = {{"ollama/a", "a", "Ollama", std::nullopt, {}},
                                       {"ollama/b", "b", "OLLAMA", 5, {}},
                                       {"x/a", "a", "x", std::nullopt, {}}};
  // Zero means no limit at both levels, so the model stays unset and the next call can still fill
  // it.
  apply_ollama_context_limits(ollama, R"({"num_ctx":0,"models":{"a":{"num_ctx":0}}})");
  EXPECT_EQ(ollama[0].context_limit, std::nullopt);
  // The entry may be keyed by the full id, and its 99 beats the general 77. A limit already there,
  // the 5, is not replaced, and x/a is not Ollama's.
  apply_ollama_context_limits(ollama, R"({"num_ctx":77,"models":{"ollama/a":{"num_ctx":99}}})");
  EXPECT_EQ(ollama[0].context_limit, 99u);
  EXPECT_EQ(ollama[1].context_limit, 5u);
  EXPECT_EQ(ollama[2].context_limit, std::nullopt);
}

}  // namespace
