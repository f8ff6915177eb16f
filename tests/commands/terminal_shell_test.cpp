// What the interface asks about the user's shell and the platform.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "commands/terminal.h"
#include "bridge/bridge_fixture.h"
#include "support/temp_dir.h"

namespace velkor {
namespace {

using json = velkor::Json;

// Calls the shell and platform commands by name through the bridge, with SHELL changed around each
// call to steer what they find. Small scripts in a temporary folder play the shells, so each kind
// of version output can be produced at will. SHELL has to be set before the call, and ScopedEnv
// limits the change to its block.
class ShellCommands : public ::testing::Test {
 protected:
  void SetUp() override { commands::terminal::register_commands(f.table); }
  // Without exec the file gets mode 0644: it exists but cannot be run.
  std::filesystem::path script(const std::string& name, const std::string& body, bool exec = true) {
    auto p = tmp / name;
    test::write_file(p, body);
    chmod(p.c_str(), exec ? 0755 : 0644);
    return p;
  }
  test::TempDir tmp;
  test::BridgeFixture f;
};

TEST_F(ShellCommands, PlatformAndGreeting) {
  EXPECT_EQ(f.call("app_platform", json::object()).value(), "linux");
  EXPECT_EQ(f.call("test_spawn", json::object()).value(), "hello from Velkor (mobile=false)");
}

TEST_F(ShellCommands, DefaultShell) {
  {
    // A set SHELL is returned as it stands, even if no such file exists. The empty value below is
    // returned too, and only an unset one leads to the account's shell.
    test::ScopedEnv s("SHELL", "/usr/bin/fish-that-is-not-there");
    EXPECT_EQ(f.call("get_default_shell", json::object()).value(), "/usr/bin/fish-that-is-not-there");
  }
  {
    test::ScopedEnv s("SHELL", "");
    EXPECT_EQ(f.call("get_default_shell", json::object()).value(), "");
  }
  test::ScopedEnv s("SHELL", nullptr);
  // Unset: the account's shell (root's here), which exists; never a shell that is not installed.
  auto shell = f.call("get_default_shell", json::object()).value().get<std::string>();
  EXPECT_EQ(access(shell.c_str(), X_OK), 0) << shell;
}

TEST_F(ShellCommands, DetectionFindsTheShellAndItsVersion) {
  struct Case {
    std::string shell;
    std::string path, method;
    bool exists;
    json version;
  };
  auto silent = script("silent", "#!/bin/sh\nexit 3\n");
  // Reads standard input: with the terminal's input it would wait for ever.
  auto reader = script("reader", "#!/bin/sh\ncat\necho \"  v1.2 \"\n");
  auto plain = script("plain", "echo hi\n", false);
  auto binary = script("binary", "#!/bin/sh\nprintf 'v\\377'\n");
  // A shell that prints nothing has the version "", even with exit code 3, while output that is
  // not UTF-8 gives null. Surrounding blanks are trimmed, so "  v1.2 " becomes "v1.2". A file that
  // cannot be run is still reported by its path, with exists false; a missing file or an empty
  // SHELL falls back to /bin/zsh.
  const Case cases[] = {
      {silent.string(), silent.string(), "env:SHELL", true, ""},
      {reader.string(), reader.string(), "env:SHELL", true, "v1.2"},
      {plain.string(), plain.string(), "env:SHELL", false, nullptr},
      {binary.string(), binary.string(), "env:SHELL", true, nullptr},
      {(tmp / "missing").string(), "/bin/zsh", "path", true, "<zsh>"},
      {"", "/bin/zsh", "path", true, "<zsh>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shell);
    test::ScopedEnv s("SHELL", c.shell.c_str());
    auto r = f.call("detect_shell_detailed", json::object());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["path"], c.path);
    EXPECT_EQ((*r)["method"], c.method);
    EXPECT_EQ((*r)["exists"], c.exists);
    // The marker stands for whichever zsh is installed, so only the start of its version is
    // compared.
    if (c.version == "<zsh>") {
      EXPECT_TRUE((*r)["version"].get<std::string>().starts_with("zsh ")) << *r;
    } else {
      EXPECT_EQ((*r)["version"], c.version);
    }
    EXPECT_EQ(r->begin().key(), "path");
  }
  int st;
  // With WNOHANG, -1 means there are no children at all; 0 would mean one is still running, and a
  // pid that one was left unreaped.
  EXPECT_EQ(waitpid(-1, &st, WNOHANG), -1);
}

}  // namespace
}  // namespace velkor
