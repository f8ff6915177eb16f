// The environment a terminal's program starts with.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "pty/pty_env.h"
#include "support/temp_dir.h"

namespace velkor::pty {
namespace {

std::string get(const std::vector<std::string>& env, std::string_view name) {
  return env_get(env, name).value_or("<unset>");
}

TEST(PtyEnv, FixedVariablesOverTheCallersAndTheApplications) {
  std::vector<std::string> base{"HOME=/h", "PATH=/app/bin", "LANG=de_DE.UTF-8", "TERM=dumb", "KEEP=1"};
  EnvMap extra{{"TERM", "screen"}, {"LANG", "C"}, {"PATH", "/evil"}, {"FOO", "bar"}};
  auto env = build_environment(base, "/bin/bash", extra, "C.UTF-8");
  EXPECT_EQ(get(env, "TERM"), "screen");
  EXPECT_EQ(get(env, "COLORTERM"), "truecolor");
  EXPECT_EQ(get(env, "FOO"), "bar");
  EXPECT_EQ(get(env, "KEEP"), "1");
  EXPECT_EQ(get(env, "LANG"), "de_DE.UTF-8");
  EXPECT_EQ(get(env, "LC_ALL"), "de_DE.UTF-8");
  EXPECT_EQ(get(env, "LC_CTYPE"), "de_DE.UTF-8");
  EXPECT_EQ(get(env, "HOME"), "/h");
  EXPECT_EQ(get(env, "PATH"),
            "/app/bin:/usr/local/bin:/opt/homebrew/bin:/usr/bin:/bin:/usr/sbin:/sbin:/h/.opencode/bin:/h/.bun/bin:"
            "/h/.local/bin:/h/.cargo/bin:/h/go/bin:/h/.npm-global/bin");
  EXPECT_EQ(get(env, "ZDOTDIR"), "<unset>");
  // Each name once: a replaced variable does not linger beside its new value.
  EXPECT_EQ(std::count_if(env.begin(), env.end(), [](auto& e) { return e.starts_with("TERM="); }), 1);
}

TEST(PtyEnv, TermDefaultsAndLocaleFallback) {
  struct Case {
    std::optional<std::string> lang;
    std::string want_lang, want_ctype;
  };
  const Case cases[] = {
      {std::nullopt, "C.UTF-8", "C.UTF-8"},
      {"C", "C", "C.UTF-8"},
      {"en_GB.utf8", "en_GB.utf8", "en_GB.utf8"},
      {"en_GB.utf-8", "en_GB.utf-8", "C.UTF-8"},  // only the exact spellings count
  };
  for (const auto& c : cases) {
    std::vector<std::string> base{"TERM=dumb"};
    if (c.lang) base.push_back("LANG=" + *c.lang);
    auto env = build_environment(base, "bash -l", std::nullopt, "C.UTF-8");
    EXPECT_EQ(get(env, "TERM"), "xterm-256color");
    EXPECT_EQ(get(env, "LANG"), c.want_lang);
    EXPECT_EQ(get(env, "LC_ALL"), c.want_ctype);
    EXPECT_EQ(get(env, "LC_CTYPE"), c.want_ctype);
    // Without HOME nothing of it is added, and the missing PATH is an empty first entry.
    EXPECT_EQ(get(env, "HOME"), "<unset>");
    EXPECT_EQ(get(env, "PATH"), ":/usr/local/bin:/opt/homebrew/bin:/usr/bin:/bin:/usr/sbin:/sbin");
  }
}

TEST(PtyEnv, TheFallbackLocaleLoads) {
  const auto& name = utf8_locale();
  EXPECT_TRUE(name == "en_US.UTF-8" || name == "C.UTF-8");
  locale_t l = newlocale(LC_ALL_MASK, name.c_str(), static_cast<locale_t>(0));
  ASSERT_NE(l, static_cast<locale_t>(0)) << name;
  freelocale(l);
}

TEST(PtyEnv, ZshGetsItsOwnStartupFolder) {
  test::TempDir home;
  std::vector<std::string> base{"HOME=" + home.path().string()};
  // Only a shell text ending in zsh: "zsh -l" as one text does not.
  EXPECT_EQ(get(build_environment(base, "zsh -l", std::nullopt, "C.UTF-8"), "ZDOTDIR"), "<unset>");
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".velkor-zsh"));

  auto env = build_environment(base, "/bin/zsh", std::nullopt, "C.UTF-8");
  auto dir = home.path() / ".velkor-zsh";
  EXPECT_EQ(get(env, "ZDOTDIR"), dir.string());
  std::ifstream in(dir / ".zshrc");
  std::stringstream ss;
  ss << in.rdbuf();
  auto rc = (home.path() / ".zshrc").string();
  EXPECT_EQ(ss.str(), "# Tarnix custom .zshrc\n[ -f \"" + rc + "\" ] && source \"" + rc +
                          "\"\nPROMPT='%1~ %# '\nunset RPROMPT\n");

  // Without HOME there is no folder to put it in.
  EXPECT_EQ(get(build_environment({}, "/bin/zsh", std::nullopt, "C.UTF-8"), "ZDOTDIR"), "<unset>");
}

}  // namespace
}  // namespace velkor::pty
