#pragma once
// The WireGuard and desktop commands through the bridge, with stand-ins of the outside programs:
// a PATH holding only `which` and the fake tools a test links in, no search folders, and a
// configuration folder whose name holds both kinds of quotes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bridge/bridge_fixture.h"
#include "commands/remote_access.h"
#include "support/temp_dir.h"

namespace velkor::test {

namespace ra = commands::remote_access;

class RemoteAccessTools : public ::testing::Test {
 protected:
  void SetUp() override {
    // A backslash in the folder of the tools reaches the AppleScript texts.
    bin = tmp / "b\\in";
    std::filesystem::create_directories(bin);
    std::filesystem::create_symlink("/usr/bin/which", bin / "which");
    home = tmp / "it's \"q\" x" / ".config";
    std::filesystem::create_directories(home);
    log = tmp / "calls.log";
    env("PATH", bin.string());
    env("XDG_CONFIG_HOME", home.string());
    env("FAKE_LOG", log.string());
    ra::Machine m = ra::default_machine();
    m.platform = "linux";
    m.search_folders = {};
    m.app_wg_quick = tmp / "WireGuard.app" / "wg-quick";
    m.app_wg = tmp / "WireGuard.app" / "wg";
    m.interface_sysfs = tmp / "sys" / "velk-wg0";
    m.kickstart = tmp / "kickstart";
    set(m);
    ra::register_commands(f.table);
  }
  void TearDown() override {
    ra::set_machine(ra::default_machine());
    // Newest first, so a variable set twice gets its value from before the test back.
    while (!envs.empty()) envs.pop_back();
  }

  void set(const ra::Machine& m) { ra::set_machine(m); }
  ra::Machine machine() const { return ra::machine(); }
  // A stand-in named `name` on the PATH.
  void tool(const std::string& name) { std::filesystem::create_symlink(VELKOR_FAKE_TOOL, bin / name); }
  void env(const std::string& name, const std::string& value) {
    envs.push_back(std::make_unique<ScopedEnv>(name, value.c_str()));
  }
  // Every run of a stand-in so far: its name, then its arguments.
  std::vector<std::vector<std::string>> calls() const {
    std::vector<std::vector<std::string>> out;
    std::string all = read_file(log);
    std::size_t start = 0;
    while (start < all.size()) {
      auto end = all.find('\n', start);
      if (end == std::string::npos) end = all.size();
      std::vector<std::string> fields;
      std::string line = all.substr(start, end - start);
      std::size_t s = 0;
      for (;;) {
        auto sep = line.find('\037', s);
        fields.push_back(line.substr(s, sep == std::string::npos ? std::string::npos : sep - s));
        if (sep == std::string::npos) break;
        s = sep + 1;
      }
      out.push_back(fields);
      start = end + 1;
    }
    return out;
  }
  std::vector<std::string> names_called() const {
    std::vector<std::string> out;
    for (auto& c : calls()) out.push_back(c.at(0));
    return out;
  }
  std::filesystem::path conf() const { return home / "Velkor" / "velk-wg0.conf"; }
  Result<Json> call(std::string_view name, Json args = Json::object()) { return f.call(name, std::move(args)); }
  std::vector<Json> events(std::string_view name) const {
    std::vector<Json> out;
    for (auto& r : f.sink->events(name)) out.push_back(r.payload);
    return out;
  }

  TempDir tmp;
  std::filesystem::path bin, home, log;
  std::vector<std::unique_ptr<ScopedEnv>> envs;
  BridgeFixture f;
};

}  // namespace velkor::test
