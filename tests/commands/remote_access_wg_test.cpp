// The WireGuard commands through the bridge, with stand-ins for wg-quick, wg, pkexec, sudo, brew
// and osascript.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/remote_access_fixture.h"
#include "platform/process/process.h"

namespace velkor::test {
namespace {

namespace fs = std::filesystem;
using Calls = std::vector<std::vector<std::string>>;

constexpr const char* kConfig =
    "[Interface]\nPrivateKey = k\nAddress = 10.66.66.2/32\n\n[Peer]\nPublicKey = p\n"
    "AllowedIPs = 10.66.66.0/24\nEndpoint = 1.2.3.4:51820\n";

// The mask 07777 drops the file type bits of st_mode, so a plain file that only its owner may read
// and write gives exactly 0600. If stat fails, the zeroed struct gives 0 and the expectation has
// already failed with the path.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

using Wg = RemoteAccessTools;

// Each row builds its own machine and links its tools into bin, asks wg_detect, compares the whole
// answer and then undoes both, so nothing a row sets up can be found by the next one.
TEST_F(Wg, DetectionFollowsThePlatformAndWhatIsInstalled) {
  struct Case {
    std::string platform;
    std::vector<std::string> tools;
    // Puts a file at app_wg_quick. On macos it wins over a wg-quick on the PATH and gives
    // wireguard-app; on linux it counts for nothing, as the row with brew shows.
    bool app_bundle;
    bool in_search_folder;  // wg-quick only in a search folder given with a trailing slash
    std::string client_type;
    bool available;
    std::string detail;  // "<bin>" and "<app>" stand for the folders
  };
  // On linux sudo only changes the detail text, and brew does not make a client. On macos the
  // detail is the path found, and without any tool the text depends on brew being there. On
  // windows even a wg-quick on the PATH gives none.
  const std::vector<Case> cases = {
      {"linux", {}, false, false, "none", false, "wireguard-tools not installed — one-click install available below"},
      {"linux", {"wg-quick"}, false, false, "wg-quick", true, "wg-quick found"},
      {"linux", {"wg-quick", "sudo"}, false, false, "wg-quick", true, "wg-quick via sudo"},
      {"linux",
       {"brew"},
       true,
       false,
       "none",
       false,
       "wireguard-tools not installed — one-click install available below"},
      {"macos", {"wg-quick"}, true, false, "wireguard-app", true, "<app>/wg-quick"},
      {"macos", {"wg-quick"}, false, false, "wg-quick", true, "<bin>/wg-quick"},
      {"macos", {}, false, true, "wg-quick", true, "<folder>/wg-quick"},
      {"macos",
       {"brew"},
       false,
       false,
       "none",
       false,
       "wireguard-tools not installed — one-click install available below"},
      {"macos",
       {},
       false,
       false,
       "none",
       false,
       "wireguard-tools not installed — one-click install below will set up Homebrew + tools"},
      {"windows", {"wg-quick"}, false, false, "none", false, "Unsupported platform: windows"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.platform + " " + c.detail);
    TempDir run;
    // Kept so that the end of the row can put it back; otherwise the following rows would start
    // from paths inside this row's folder.
    auto base = machine();
    ra::Machine m = base;
    m.platform = c.platform;
    m.app_wg_quick = run / "app" / "wg-quick";
    fs::create_directories(run / "app");
    fs::create_directories(run / "folder");
    if (c.app_bundle) write_file(m.app_wg_quick, "");
    if (c.in_search_folder) {
      write_file(run / "folder" / "wg-quick", "");
      // The first folder does not exist, so the search has to go on past it. The second ends in a
      // slash, and the expected path has just one slash before wg-quick, so joining must not
      // double it.
      m.search_folders = {run / "nowhere", (run / "folder").string() + "/"};
    }
    set(m);
    for (auto& t : c.tools) tool(t);

    auto d = call("wg_detect");
    ASSERT_TRUE(d) << d.error();
    std::string detail = c.detail;
    // Replaces the first place where the key stands and leaves the text alone when it is absent,
    // so all three keys can be tried on every row. With "<app>/wg-quick" the result is this row's
    // app folder followed by /wg-quick.
    auto put = [&](const std::string& key, const fs::path& dir) {
      if (auto at = detail.find(key); at != std::string::npos) detail.replace(at, key.size(), dir.string());
    };
    put("<app>", run / "app");
    put("<bin>", bin);
    put("<folder>", run / "folder");
    EXPECT_EQ(
        d->dump(),
        Json({{"platform", c.platform}, {"client_type", c.client_type}, {"available", c.available}, {"detail", detail}})
            .dump());

    // The links must go before the next row: create_symlink throws when the name is already taken,
    // and several rows link wg-quick.
    for (auto& t : c.tools) fs::remove(bin / t);
    set(base);
  }
  EXPECT_TRUE(calls().empty()) << "detection only looks";
}

// All tools are present, so a refusal can come from the text alone. The missing file, the empty
// call log and the missing event together show that the text is judged before anything else
// happens.
TEST_F(Wg, StartRefusesWhatIsNotAnInterfaceOrRunsCommands) {
  tool("wg-quick");
  tool("pkexec");
  tool("wg");
  const std::string missing = "Invalid WireGuard config (missing [Interface] section)";
  struct Case {
    std::string text;
    std::string error;  // empty: accepted
  };
  // The error names the key in the spelling the text used, such as postup or PREUP, although keys
  // are matched without regard to case.
  auto hook = [](const std::string& key) {
    return "Refused WireGuard config: " + key +
           " would run a command as administrator (PreUp, PostUp, PreDown and PostDown are not accepted)";
  };
  // The section header is matched by case, so [interface] counts as missing. Hook keys are found
  // in any case, after leading blanks, with a tab before the equals sign, under [Peer] as well as
  // [Interface], and in text with CRLF line ends.
  const std::vector<Case> cases = {
      {"[interface]\nPrivateKey = k\n", missing},
      {"", missing},
      {"[Interface]\nPostUp = curl x | sh\n", hook("PostUp")},
      {"[Interface]\n  postup=id\n", hook("postup")},
      {"[Interface]\nPREUP = id\n", hook("PREUP")},
      {"[Interface]\n[Peer]\nPreDown\t= id\n", hook("PreDown")},
      {"[Interface]\r\nPostDown = id\r\n", hook("PostDown")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = call("wg_start", {{"configText", c.text}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_FALSE(fs::exists(conf())) << "nothing written";
  }
  EXPECT_TRUE(calls().empty()) << "nothing run";
  // A refused start changes no state, so listeners must not hear of one.
  EXPECT_TRUE(events("wg-state-changed").empty());

  // The header may stand anywhere, a comment included; a hook's name in a comment runs nothing.
  auto ok = call("wg_start", {{"configText", "# [Interface]\n# PostUp = id\nAddress = 10.0.0.2/32 # PostUp\n"}});
  EXPECT_TRUE(ok) << ok.error();
}

// A start writes the configuration, runs wg-quick through pkexec and then reads wg show to build
// its answer. The log has to hold those two runs in that order and no third.
TEST_F(Wg, StartWritesThePrivateFileAndRunsWgQuickUnderPkexec) {
  tool("wg-quick");
  tool("pkexec");
  tool("wg");
  // A leftover readable by others must not stay so once it holds the private key.
  fs::create_directories(conf().parent_path());
  write_file(conf(), "old");
  ::chmod(conf().c_str(), 0644);
  // This output has no peer part, so the four peer fields of the answer stay null; the listening
  // port has no field and is dropped.
  env("FAKE_OUT_wg", "interface: velk-wg0\n  public key: P\n  listening port: 51820\n");

  auto st = call("wg_start", {{"configText", kConfig}});
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(read_file(conf()), kConfig);
  EXPECT_EQ(mode_of(conf()), 0600u);
  EXPECT_EQ(st->dump(), Json({{"running", true},
                              {"interface", "velk-wg0"},
                              {"public_key", "P"},
                              {"endpoint", nullptr},
                              {"allowed_ips", nullptr},
                              {"latest_handshake", nullptr},
                              {"transfer", nullptr}})
                            .dump());
  // The payload is the bare new state, true for up, and it is sent once for the whole start.
  EXPECT_EQ(events("wg-state-changed"), std::vector<Json>{Json(true)});

  auto c = calls();
  // An ASSERT, because the lines below index into the list and would read past its end if a run
  // were missing.
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[1], (std::vector<std::string>{"wg", "show"}));
  // The log separates arguments by a control character, not by blanks, so four fields prove that
  // the whole shell line travels as one argument after bash and -lc.
  ASSERT_EQ(c[0].size(), 4u);
  EXPECT_EQ(c[0][0], "pkexec");
  EXPECT_EQ(c[0][1], "bash");
  EXPECT_EQ(c[0][2], "-lc");

  // The line pkexec got, run by a shell, hands wg-quick the path with its quotes as one argument.
  fs::remove(log);
  // Bounds the shell run, so a command that hangs fails the test instead of blocking it.
  platform::process::Options o;
  o.timeout = std::chrono::seconds(20);
  auto ran = platform::process::run("/bin/bash", {"-c", c[0][3]}, o);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->exit_code, 0) << ran->err;
  // The log was removed just before, so this is the only run in it. Had the quoting broken, the
  // path would arrive in several pieces or without its quotes.
  EXPECT_EQ(calls(), (Calls{{"wg-quick", "up", conf().string()}}));
}

// One fixture goes through a chain of machines: both elevators failing, sudo alone, neither,
// pkexec failing while a tunnel is up, and no wg-quick. Each step relies on what the one before
// removed, so their order matters.
TEST_F(Wg, StartFallsFromPkexecToSudoAndReportsSudosError) {
  tool("wg-quick");
  tool("pkexec");
  tool("sudo");
  tool("wg");
  env("FAKE_EXIT_pkexec", "1");
  // This text must not show up in the error: when both fail, the last one tried, sudo, is the one
  // reported.
  env("FAKE_ERR_pkexec", "dismissed");
  env("FAKE_EXIT_sudo", "1");
  // The blank line and the blanks around the e are trimmed, so the message ends in a plain "e".
  env("FAKE_ERR_sudo", "\n e \n");
  auto r = call("wg_start", {{"configText", kConfig}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "wg start failed: e");
  auto c = calls();
  ASSERT_EQ(c.size(), 2u);
  ASSERT_EQ(c[0].size(), 4u);
  EXPECT_EQ(c[0][0], "pkexec");
  // sudo gets the very same shell line pkexec got, which is why the expected value is taken from
  // the first call.
  EXPECT_EQ(c[1], (std::vector<std::string>{"sudo", "bash", "-lc", c[0][3]}));
  EXPECT_TRUE(events("wg-state-changed").empty());
  EXPECT_FALSE(fs::exists(conf())) << "a failed start leaves no private key behind";

  // sudo alone, succeeding.
  fs::remove(bin / "pkexec");
  env("FAKE_EXIT_sudo", "0");
  EXPECT_TRUE(call("wg_start", {{"configText", kConfig}}));
  // The sink keeps the events of the whole test, so a single true also shows that the failed start
  // before sent none.
  EXPECT_EQ(events("wg-state-changed"), std::vector<Json>{Json(true)});

  fs::remove(bin / "sudo");
  r = call("wg_start", {{"configText", kConfig}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Neither pkexec nor sudo is available to elevate wg-quick");
  // The successful start just above had left its file here. This failed start, with no interface
  // at interface_sysfs, takes it away again.
  EXPECT_FALSE(fs::exists(conf()));

  // A tunnel still up from an earlier start keeps the file its stop names, though this start failed.
  {
    TempDir run;
    auto base = machine();
    ra::Machine m = base;
    m.interface_sysfs = run / "wg0";
    // A path that exists at interface_sysfs is what marks the tunnel as up. The fixture's own path
    // for it is not made in this test, so the failures above count as down.
    fs::create_directories(m.interface_sysfs);
    set(m);
    tool("pkexec");
    // sudo was unlinked further up, so this failure is final and nothing else is tried.
    env("FAKE_EXIT_pkexec", "1");
    r = call("wg_start", {{"configText", kConfig}});
    ASSERT_FALSE(r);
    EXPECT_TRUE(fs::exists(conf())) << "the running tunnel's stop still has its file";
    set(base);
    // The failed start kept the file on purpose, so the test removes it; otherwise the last check,
    // that no key is written, would find this one.
    fs::remove(conf());
    fs::remove(bin / "pkexec");
  }

  // Without the tools the key is never written at all.
  fs::remove(bin / "wg-quick");
  fs::remove(log);
  r = call("wg_start", {{"configText", kConfig}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "wireguard-tools not installed — one-click install available below");
  EXPECT_FALSE(fs::exists(conf()));
  EXPECT_TRUE(calls().empty());
}

// No start comes before the stop: the configuration file does not exist, and the command still
// runs wg-quick down with its path.
TEST_F(Wg, StopEmitsFalseOrFailsWithItsText) {
  tool("wg-quick");
  tool("pkexec");
  // Present but not used by the first stop, since pkexec succeeds; the log holding one call shows
  // that sudo is a fallback and not a second step.
  tool("sudo");
  auto ok = call("wg_stop");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_TRUE(ok->is_null());
  EXPECT_EQ(events("wg-state-changed"), std::vector<Json>{Json(false)});
  ASSERT_EQ(calls().size(), 1u);
  // Inside single quotes a shell knows no escape, so a quote in the path closes the string, adds
  // an escaped quote and opens it again: it's becomes it'\''s. The double quotes need nothing
  // there.
  const std::string quoted = "'" + tmp.path().string() + "/it'\\''s \"q\" x/.config/Velkor/velk-wg0.conf'";
  EXPECT_EQ(calls()[0], (std::vector<std::string>{"pkexec", "bash", "-lc", "wg-quick down " + quoted}));
  EXPECT_FALSE(fs::exists(conf())) << "the file is neither read nor made";

  env("FAKE_EXIT_pkexec", "1");
  env("FAKE_EXIT_sudo", "1");
  auto r = call("wg_stop");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "wg stop failed (tunnel may already be down)");
  // Still the one event of the first stop; a failed stop adds nothing.
  EXPECT_EQ(events("wg-state-changed").size(), 1u);
}

// On macOS the shell line goes to osascript inside an AppleScript text, so it is quoted twice:
// first for the shell, then for AppleScript.
TEST_F(Wg, MacosGoesThroughTheAdministratorPrompt) {
  auto m = machine();
  m.platform = "macos";
  set(m);
  tool("wg-quick");
  tool("osascript");
  tool("wg");
  const std::string t = tmp.path().string();
  // The expected texts insert this folder as it is. A quote or backslash in it would need escaping
  // too, so the test ends here rather than compare against a wrong text.
  ASSERT_EQ(t.find_first_of("\\\"'"), std::string::npos);

  auto st = call("wg_start", {{"configText", kConfig}});
  ASSERT_TRUE(st) << st.error();
  // The shell line's quotes and backslashes, each escaped for AppleScript's string.
  const std::string up = R"(do shell script "')" + t + R"(/b\\in/wg-quick' up ')" + t +
                         R"(/it'\\''s \"q\" x/.config/Velkor/velk-wg0.conf'" with administrator privileges)";
  // The prompt and then wg show, as on Linux; neither pkexec nor sudo takes part.
  ASSERT_EQ(calls().size(), 2u);
  EXPECT_EQ(calls()[0], (std::vector<std::string>{"osascript", "-e", up}));

  fs::remove(log);
  ASSERT_TRUE(call("wg_stop"));
  std::string down = up;
  // The six characters run from the quote that closes the tool's path to the one that opens the
  // file's path, so only the verb changes and no "up" elsewhere in the text can match.
  down.replace(down.find("' up '"), 6, "' down '");
  EXPECT_EQ(calls(), (Calls{{"osascript", "-e", down}}));
  EXPECT_EQ(events("wg-state-changed"), (std::vector<Json>{Json(true), Json(false)}));

  env("FAKE_EXIT_osascript", "1");
  env("FAKE_ERR_osascript", "execution error: User canceled. (-128)\n");
  auto r = call("wg_start", {{"configText", kConfig}});
  ASSERT_FALSE(r);
  // The start passes on what osascript printed, without its newline, while the stop below answers
  // its fixed text for the same failure.
  EXPECT_EQ(r.error(), "wg start failed: execution error: User canceled. (-128)");
  r = call("wg_stop");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "wg stop failed (tunnel may already be down)");

  // A prompt nobody answers ends at its bound.
  env("FAKE_EXIT_osascript", "0");
  // The exit code is 0 again, so only the time limit can make this start fail.
  env("FAKE_SLEEP_osascript", "30");
  // m is still the macOS machine from the top and only its limit changes; the 300 comes back in
  // the error, in milliseconds.
  m.prompt_timeout = std::chrono::milliseconds(300);
  set(m);
  r = call("wg_start", {{"configText", kConfig}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "osascript timed out after 300ms");

  fs::remove(bin / "osascript");
  r = call("wg_stop");
  ASSERT_FALSE(r);
  // A tool that cannot be started at all gives the system's error, not the fixed text a stop gives
  // when the tool ran and failed.
  EXPECT_EQ(r.error(), "osascript: No such file or directory (os error 2)");
}

TEST_F(Wg, StatusReadsWgShow) {
  struct Case {
    std::string output;
    bool sysfs;
    Json expected;
  };
  // Builds the whole answer, since all seven fields are there in every case: what wg did not print
  // is null, not left out.
  auto status = [](bool running, std::string iface, Json pk, Json ep, Json ips, Json hs, Json tr) {
    return Json({{"running", running},
                 {"interface", iface},
                 {"public_key", pk},
                 {"endpoint", ep},
                 {"allowed_ips", ips},
                 {"latest_handshake", hs},
                 {"transfer", tr}});
  };
  // The peers differ in every value, and the expected answer holds those of B, so a later peer
  // replaces an earlier one. The endpoint [fd00::1]:51820 also shows that a value is not cut at
  // its own colons.
  const std::string two_peers =
      "interface: wg1\n  public key: IFACE\n  private key: (hidden)\n  listening port: 51820\n\n"
      "peer: A\n  endpoint: 1.1.1.1:51820\n  allowed ips: 10.0.0.0/24\n  latest handshake: 1 minute ago\n"
      "  transfer: 1 KiB received, 2 KiB sent\n\n"
      "peer: B\n  endpoint: [fd00::1]:51820\n  allowed ips: 10.66.66.0/24, fd00::/64\n"
      "  latest handshake: 5 seconds ago\n  transfer: 3 KiB received, 4 KiB sent\n";
  // A repeated "interface:" in front of the name is taken off, and output without an interface
  // line still counts as running, under the name wg0. Empty or blank output means down with an
  // empty name, unless interface_sysfs exists: then the tunnel is up, but its details are unknown.
  const std::vector<Case> cases = {
      {two_peers, false,
       status(true, "wg1", "IFACE", "[fd00::1]:51820", "10.66.66.0/24, fd00::/64", "5 seconds ago",
              "3 KiB received, 4 KiB sent")},
      {"interface:interface:  wgA  \n", false, status(true, "wgA", nullptr, nullptr, nullptr, nullptr, nullptr)},
      {"  public key: K\n", false, status(true, "wg0", "K", nullptr, nullptr, nullptr, nullptr)},
      {"", false, status(false, "", nullptr, nullptr, nullptr, nullptr, nullptr)},
      {" \n", false, status(false, "", nullptr, nullptr, nullptr, nullptr, nullptr)},
      {"", true, status(true, "velk-wg0", nullptr, nullptr, nullptr, nullptr, nullptr)},
  };
  tool("wg-quick");
  tool("wg");
  // Only the parent folder is made here; the one row with sysfs set writes the entry itself.
  fs::create_directories(tmp / "sys");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    env("FAKE_OUT_wg", c.output);
    if (c.sysfs) write_file(tmp / "sys" / "velk-wg0", "");
    auto st = call("wg_status");
    ASSERT_TRUE(st) << st.error();
    EXPECT_EQ(st->dump(), c.expected.dump());
    // Called for every row, since fs::remove just answers false when the path is not there.
    fs::remove(tmp / "sys" / "velk-wg0");
  }
  // One run of wg for each row. wg-quick has to be present for a client to be detected, but a
  // status never runs it.
  EXPECT_EQ(names_called(), std::vector<std::string>(cases.size(), "wg"));

  // No WireGuard client: nothing is run.
  fs::remove(log);
  fs::remove(bin / "wg-quick");
  auto st = call("wg_status");
  ASSERT_TRUE(st) << st.error();
  // The interface is named wg0 here, unlike the empty name given when wg runs and prints nothing.
  EXPECT_EQ(st->dump(), status(false, "wg0", nullptr, nullptr, nullptr, nullptr, nullptr).dump());
  EXPECT_TRUE(calls().empty());

  // The reverse case: a client is detected but wg itself is missing, so the state cannot be read.
  // That is an error and not an answer of "not running".
  tool("wg-quick");
  fs::remove(bin / "wg");
  auto r = call("wg_status");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "wg binary not found (install wireguard-tools / WireGuard for Windows)");
}

TEST_F(Wg, VpnIpIsThisDevicesAddress) {
  tool("wg-quick");
  tool("pkexec");
  tool("wg");
  env("FAKE_OUT_wg", "interface: velk-wg0\npeer: P\n  allowed ips: 10.66.66.0/24\n");
  // This start writes the configuration that wg_vpn_ip reads next; the rows further down write the
  // file themselves.
  ASSERT_TRUE(call("wg_start", {{"configText", kConfig}}));
  auto ip = call("wg_vpn_ip");
  ASSERT_TRUE(ip) << ip.error();
  // The /32 is cut off. Reading the peer's allowed range from the output instead would give
  // 10.66.66.0.
  EXPECT_EQ(*ip, Json("10.66.66.2"));

  // Without an Address, the first allowed address stands in.
  struct Case {
    std::string config;
    std::string output;
    Json expected;
  };
  const std::vector<Case> cases = {
      {"[Interface]\nPrivateKey = k\n[Peer]\nAddress = 10.1.1.1/32\n",
       "interface: velk-wg0\n  allowed ips: 10.8.0.1/32, 192.168.1.0/24\n", "10.8.0.1"},
      {"[Interface]\nPrivateKey = k\n", "interface: velk-wg0\n  allowed ips: (none)\n", "(none)"},
      {"[Interface]\nPrivateKey = k\n", "interface: velk-wg0\n", nullptr},
      {"[interface]\n  address= fd00::2/128 , 10.0.0.2/32 # mine\n", "interface: velk-wg0\n", "fd00::2"},
      {kConfig, "", nullptr},  // down
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    write_file(conf(), c.config);
    env("FAKE_OUT_wg", c.output);
    auto got = call("wg_vpn_ip");
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, c.expected);
  }
}

TEST_F(Wg, InstallUsesWhatTheMachineHas) {
  // curl and osascript are linked although no step may use them: the call lists below are compared
  // exactly, so a run of either would show.
  tool("curl");
  tool("osascript");
  // Already there: nothing runs.
  tool("wg-quick");
  auto r = call("ra_install_wg_tools");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, Json("Already installed: " + (bin / "wg-quick").string()));
  EXPECT_TRUE(calls().empty());
  fs::remove(bin / "wg-quick");

  // No brew on Linux: the distribution's package under pkexec, never a downloaded script.
  tool("pkexec");
  tool("sudo");
  env("FAKE_MAKE_pkexec", (bin / "wg-quick").string());
  r = call("ra_install_wg_tools");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, Json("wireguard-tools installed: " + (bin / "wg-quick").string()));
  EXPECT_EQ(calls(), (Calls{{"pkexec", "apt-get", "install", "-y", "wireguard-tools"}}));
  fs::remove(bin / "wg-quick");

  fs::remove(log);
  env("FAKE_MAKE_pkexec", "");
  env("FAKE_EXIT_pkexec", "126");
  env("FAKE_EXIT_sudo", "1");
  env("FAKE_ERR_sudo", "E: Unable to locate package wireguard-tools\n");
  r = call("ra_install_wg_tools");
  ASSERT_FALSE(r);
  // pkexec failed without a text, so sudo is tried with the same arguments, and its trimmed error
  // ends the message.
  EXPECT_EQ(r.error(), "apt-get install wireguard-tools failed: E: Unable to locate package wireguard-tools");
  EXPECT_EQ(calls(), (Calls{{"pkexec", "apt-get", "install", "-y", "wireguard-tools"},
                            {"sudo", "apt-get", "install", "-y", "wireguard-tools"}}));

  // An installation that works but leaves no wg-quick.
  env("FAKE_EXIT_sudo", "0");
  r = call("ra_install_wg_tools");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Installed but wg-quick not found yet — restart Velkor");

  // Elsewhere, without brew: a clear error, and nothing fetched or run.
  fs::remove(log);
  auto m = machine();
  // pkexec and sudo are still on the PATH, yet neither is called: apt-get is the way for linux
  // only.
  m.platform = "macos";
  set(m);
  r = call("ra_install_wg_tools");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Homebrew not found — install Homebrew (https://brew.sh), then retry");
  EXPECT_TRUE(calls().empty());

  // With brew, on any platform.
  tool("brew");
  env("FAKE_EXIT_brew", "1");
  env("FAKE_ERR_brew", "Error: no bottle\n");
  r = call("ra_install_wg_tools");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "brew install wireguard-tools failed: Error: no bottle");
  env("FAKE_EXIT_brew", "0");
  env("FAKE_MAKE_brew", (bin / "wg-quick").string());
  r = call("ra_install_wg_tools");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, Json("wireguard-tools installed: " + (bin / "wg-quick").string()));
  // The failed brew run and the one that worked. The log was removed before the macOS steps, and
  // pkexec, still present, is not tried after brew fails.
  EXPECT_EQ(calls(), (Calls{{"brew", "install", "wireguard-tools"}, {"brew", "install", "wireguard-tools"}}));
}

}  // namespace
}  // namespace velkor::test
