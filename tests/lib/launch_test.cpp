// A later launch and opened folders as the running application handles them: events, lines,
// new windows, the pending open.
#include <gtest/gtest.h>

#include <deque>

#include "lib/launch_handling.h"
#include "support/recording_sink.h"
#include "support/temp_dir.h"

namespace velkor {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// The host's windows as records; a label that exists already cannot be built again.
class FakeWindows final : public LaunchWindows {
 public:
  // Label to inner width and height. A test puts "main" in by hand to stand for a main window that
  // is already up, while create() adds the others, so built lists just the windows made by the
  // code under test. The std::less<> comparator is what lets contains and find take a string_view.
  std::map<std::string, std::pair<double, double>, std::less<>> windows;
  std::vector<host::WindowOptions> built;
  std::vector<std::string> focused;
  // Set to false, inner_size reports nothing even for a window that exists, which drives the
  // caller to its default size.
  bool size_readable = true;

  bool exists(std::string_view label) override { return windows.contains(label); }
  Result<void> focus(std::string_view label) override {
    // The attempt is noted before the failure is returned, so a test sees that focus was asked for
    // although it never succeeds here.
    focused.emplace_back(label);
    return fail("focus is not available");  // a failure is ignored
  }
  std::optional<std::pair<double, double>> inner_size(std::string_view label) override {
    auto it = windows.find(label);
    if (!size_readable || it == windows.end()) return std::nullopt;
    return it->second;
  }
  Result<void> create(const host::WindowOptions& o) override {
    // Checked before either container changes, so a refused window leaves no trace in windows or
    // built. The text matters too: it shows up word for word in the warning on stderr.
    if (windows.contains(o.label)) return fail("a window with label `" + o.label + "` already exists");
    windows.emplace(o.label, std::pair{o.width, o.height});
    built.push_back(o);
    return {};
  }
};

// The least an application handle needs for launch handling: a managed PendingOpen and a sink on
// the event bus. shared is declared before app because app is initialised from it. pending()
// dereferences the state unchecked and so relies on the manage call in the constructor.
struct Core {
  Core() : shared(std::make_shared<AppShared>()), app(shared), sink(std::make_shared<test::RecordingSink>()) {
    shared->states.manage(std::make_shared<PendingOpen>());
    shared->events.attach(sink);
  }
  std::shared_ptr<AppShared> shared;
  AppHandle app;
  std::shared_ptr<test::RecordingSink> sink;

  // Events as [name, payload] pairs, all sent to every window.
  Json events() const {
    Json out = Json::array();
    for (const auto& r : sink->records()) {
      // The target is checked here because it is left out of the returned pairs; a test that
      // compares events() thereby also checks that nothing was aimed at a single window.
      EXPECT_FALSE(r.target) << r.name;
      out.push_back(Json::array({r.name, r.payload}));
    }
    return out;
  }
  // Reading takes the value out, so a second call gives nullopt until something is stored again.
  std::optional<std::pair<std::string, std::string>> pending() { return shared->states.try_get<PendingOpen>()->take(); }
};

// Plays back the given times in order and then repeats the last one: {1, 2} gives 1, 2, 2 and so
// on, and {42} gives 42 on each call. At least one tick is required, since front() is read
// unconditionally. The deque sits behind a shared_ptr so that copies of the clock advance
// together.
LaunchClock clock_of(std::deque<std::int64_t> ticks) {
  auto shared = std::make_shared<std::deque<std::int64_t>>(std::move(ticks));
  return LaunchClock{[shared] {
    auto t = shared->front();
    if (shared->size() > 1) shared->pop_front();
    return t;
  }};
}

// Joins without percent-encoding, so the folder "a b" goes in with a raw space. The path must be
// absolute: its leading slash ends the empty host part. A name containing %, ? or # would be read
// as URL syntax.
std::string file_url(const fs::path& p) { return "file://" + p.string(); }

TEST(Launch, DeepAndPairingLinks) {
  struct Case {
    std::string arg;
    bool deep;
    bool pairing;
  };
  const std::vector<Case> cases = {
      {"tarnix://open?x=1", true, false},
      {"TARNIX://pair?a", true, true},
      {"Tarnix:pairX", true, true},
      {"tarnix:pair", true, true},
      {"tarnix://deep?next=tarnix://pair", true, true},  // further on still counts
      {"tarnix:/pair", true, false},
      {"tarnix", false, false},
      {"xtarnix:pair", false, false},
      {"/tmp/tarnix:pair", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    EXPECT_EQ(is_deep_link(c.arg), c.deep);
    // is_pairing_link is asked only about arguments that are deep links; the pairing column of the
    // other rows is not checked.
    if (c.deep) {
      EXPECT_EQ(is_pairing_link(c.arg), c.pairing);
    }
  }
  // Links come back in argument order and in their original spelling, with the upper-case scheme
  // left as it was.
  EXPECT_EQ(deep_links_in({"TARNIX:x", "--new-tab", "tarnix:y", "/p"}), (Args{"TARNIX:x", "tarnix:y"}));
  // The program's own path is scanned too.
  EXPECT_EQ(deep_links_in({"tarnix:prog"}), (Args{"tarnix:prog"}));
  EXPECT_EQ(deep_links_in({"velkor", "--new-tab", "/p"}), Args{});
}

TEST(Launch, ForwardedLaunchesBecomeEventsAndLines) {
  struct Case {
    Args args;
    Json events;
    std::string out;
    // True in the rows that carry a tarnix link. A forwarded folder alone does not ask for focus.
    bool focuses_main;
  };
  // Folder and mode are found separately: with "--new-tab /w/a --new-window /w/b" the path comes
  // from the first pair and the mode from the presence of --new-window, giving a window for /w/a.
  // Links go out as one event holding the whole list, then one more event per pairing link. A
  // folder's event precedes those of the links, and a flag without a value yields nothing.
  const std::vector<Case> cases = {
      {{"velkor", "--new-tab", "/w/a"},
       Json::parse(R"([["open-new-tab","/w/a"]])"),
       "[Services] Forwarded (tab): /w/a\n",
       false},
      {{"velkor", "--new-window", "/w/a"},
       Json::parse(R"([["open-new-window","/w/a"]])"),
       "[Services] Forwarded (window): /w/a\n",
       false},
      {{"velkor", "--new-tab", "/w/a", "--new-window", "/w/b"},
       Json::parse(R"([["open-new-window","/w/a"]])"),
       "[Services] Forwarded (window): /w/a\n",
       false},
      {{"velkor", "TARNIX://pair?a", "tarnix:pairX"},
       Json::parse(R"([["tarnix://deep-link",["TARNIX://pair?a","tarnix:pairX"]],
                       ["tarnix://pair","TARNIX://pair?a"],["tarnix://pair","tarnix:pairX"]])"),
       "",
       true},
      {{"velkor", "tarnix://open", "--new-tab", "/w/a"},
       Json::parse(R"([["open-new-tab","/w/a"],["tarnix://deep-link",["tarnix://open"]]])"),
       "[Services] Forwarded (tab): /w/a\n",
       true},
      {{"velkor", "--new-tab"}, Json::array(), "", false},
      {{"velkor", "/w/a", "--NEW-TAB", "/w/b"}, Json::array(), "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Json(c.args).dump());
    // A fresh Core and window set per row, so events, focus calls and a pending open cannot carry
    // over into the next one.
    Core core;
    FakeWindows windows;
    windows.windows["main"] = {1280, 800};
    testing::internal::CaptureStdout();
    handle_forwarded_launch(core.app, c.args, &windows);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    EXPECT_EQ(core.events(), c.events);
    EXPECT_EQ(windows.focused, c.focuses_main ? Args{"main"} : Args{});
    // Even --new-window only sends an event here: the handler builds no window itself and leaves
    // the pending open untouched.
    EXPECT_TRUE(windows.built.empty());
    EXPECT_EQ(core.pending(), std::nullopt);
  }

  // Without a main window nothing is focused, and the events still go out.
  Core core;
  FakeWindows none;
  handle_forwarded_launch(core.app, {"velkor", "tarnix:x"}, &none);
  EXPECT_TRUE(none.focused.empty());
  EXPECT_EQ(core.events(), Json::parse(R"([["tarnix://deep-link",["tarnix:x"]]])"));
}

TEST(Launch, LocalPathsOfUrls) {
  // The host must be empty or localhost in any case, without a user name. Escapes are decoded, but
  // a malformed one such as %zz stays as written and %00 rejects the URL. Dot segments are
  // resolved without climbing above the root: "/a/b/.." gives "/a/" and "/.." gives "/". Query and
  // fragment are dropped, and a URL without a path has no local path.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"file:///home/me/work", "/home/me/work"},
      {"file://localhost/home/me", "/home/me"},
      {"file://LOCALHOST/home/me", "/home/me"},
      {"file:///a%20b/%C3%A4", "/a b/\xC3\xA4"},
      {"file:///a/./b/../c", "/a/c"},
      {"file:///a/b/..", "/a/"},
      {"file:///..", "/"},
      {"file:///a?query#fragment", "/a"},
      {"file:/a", "/a"},
      {"foo:///srv/x", "/srv/x"},  // the scheme is not looked at
      {"file:///a%zz", "/a%zz"},
      {"file:///a%00b", std::nullopt},
      {"file://server/share", std::nullopt},
      {"file://user@localhost/x", std::nullopt},
      {"https://example.com/home", std::nullopt},
      {"tarnix://pair?a", std::nullopt},
      {"tarnix:pairX", std::nullopt},
      {"file://localhost", std::nullopt},
      {"/home/me", std::nullopt},
      {"relative/path", std::nullopt},
      {"1abc:/x", std::nullopt},
  };
  for (const auto& [url, path] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(local_path_of_url(url), path);
  }
  // The first entry is skipped as the program's own path, unlike in deep_links_in, which scans it.
  // What remains is filtered by having a scheme, not by being a file, so "tarnix:y" stays while
  // the flag and the bare path go.
  EXPECT_EQ(opened_urls_in({"file:///x", "file:///a", "--new-tab", "/p", "tarnix:y"}), (Args{"file:///a", "tarnix:y"}));
}

TEST(Launch, OpenCwdScriptCarriesThePathAsAJsonString) {
  // Each path holds something that could break a script literal: a quote and a backslash, control
  // characters, or non-ASCII text with a closing script tag.
  for (std::string path : {"/plain", "/q\"uote/back\\slash", "/new\nline\t", "/\xC3\xA4</script>"}) {
    SCOPED_TRACE(path);
    std::string script = open_cwd_script(path);
    const std::string head = "globalThis.__VLKR_OPEN_CWD = ";
    ASSERT_TRUE(script.starts_with(head)) << script;
    ASSERT_TRUE(script.ends_with(";")) << script;
    // Cuts away the assignment in front and the one semicolon at the end, leaving just the
    // literal.
    std::string literal = script.substr(head.size(), script.size() - head.size() - 1);
    // A raw line break inside a quoted JavaScript string is a syntax error, so it has to arrive
    // escaped. Parsing the literal back then shows that nothing of the path was lost.
    EXPECT_EQ(literal.find('\n'), std::string::npos);
    EXPECT_EQ(Json::parse(literal), path);
  }
  EXPECT_EQ(folder_window_label(1700000000123), "velkor-1700000000123");
  EXPECT_EQ(folder_window_label(0), "velkor-0");
}

// Two folders, one with a space in its name, and a plain file that must not be taken for a folder.
// tmp has to stay the first member because the other paths are initialised from it.
struct Folders {
  test::TempDir tmp;
  fs::path a = tmp / "a b";
  fs::path b = tmp / "b";
  fs::path file = tmp / "file.txt";
  // Only the path is set up here; a test that wants the marker present writes the file itself.
  fs::path marker = tmp / ".velkor-open-window";
  Folders() {
    fs::create_directory(a);
    fs::create_directory(b);
    test::write_file(file, "x");
  }
};

TEST(Launch, WithTheMarkerEachOpenedFolderGetsItsOwnWindow) {
  Folders f;
  Core core;
  FakeWindows windows;
  windows.windows["main"] = {1000, 700};
  test::write_file(f.marker, "");

  testing::internal::CaptureStdout();
  // Of the four URLs only the first and last name folders. The text file and the web address drop
  // out without a window, a line or an event.
  handle_opened_folders(core.app, {file_url(f.a), file_url(f.file), "https://x.org/", file_url(f.b)}, &windows,
                        f.marker, clock_of({1700000000001, 1700000000002}));
  std::string out = testing::internal::GetCapturedStdout();

  // One marker covers the whole call: both folders got windows from it, and it is gone afterwards.
  EXPECT_FALSE(fs::exists(f.marker));
  ASSERT_EQ(windows.built.size(), 2u);
  const auto& w = windows.built[0];
  EXPECT_EQ(w.label, "velkor-1700000000001");
  EXPECT_EQ(windows.built[1].label, "velkor-1700000000002");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Velkor");
  // The size is taken from the main window set up above, not from the default of 1280 by 800.
  EXPECT_EQ(w.width, 1000);
  EXPECT_EQ(w.height, 700);
  EXPECT_EQ(w.init_script, open_cwd_script(f.a.string()));
  EXPECT_EQ(windows.built[1].init_script, open_cwd_script(f.b.string()));
  EXPECT_EQ(out, "[Services] New window at " + f.a.string() + "\n[Services] New window at " + f.b.string() + "\n");
  // The new windows learn their folder from the init script, so no open-new-tab event may go out
  // as well, or the folder would open twice.
  EXPECT_EQ(core.events(), Json::array());

  // The marker is spent: the next event opens tabs in the main window.
  testing::internal::CaptureStdout();
  handle_opened_folders(core.app, {file_url(f.b)}, &windows, f.marker, clock_of({1}));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Services] Opened folder (tab): " + f.b.string() + "\n");
  EXPECT_EQ(windows.built.size(), 2u);
  EXPECT_EQ(core.events(), Json::array({Json::array({"open-new-tab", f.b.string()})}));
  EXPECT_EQ(core.pending(), std::nullopt);
}

TEST(Launch, AWindowThatCannotBeBuiltOpensTheFolderAsATab) {
  Folders f;
  Core core;
  FakeWindows windows;
  windows.size_readable = false;
  windows.windows["main"] = {1000, 700};
  test::write_file(f.marker, "");

  // Both within one millisecond: the second label is taken.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // The clock stands still at 42, so both folders ask for the label velkor-42. The first window is
  // built, the second is refused by FakeWindows::create, and folder b goes on as a tab event.
  handle_opened_folders(core.app, {file_url(f.a), file_url(f.b)}, &windows, f.marker, clock_of({42}));
  std::string err = testing::internal::GetCapturedStderr();
  std::string out = testing::internal::GetCapturedStdout();

  ASSERT_EQ(windows.built.size(), 1u);
  EXPECT_EQ(windows.built[0].width, 1280);  // the main window's size could not be read
  EXPECT_EQ(windows.built[0].height, 800);
  // The fallback is reported on stderr only; the usual "Opened folder (tab)" line is not printed
  // for b.
  EXPECT_EQ(out, "[Services] New window at " + f.a.string() + "\n");
  EXPECT_EQ(err, "[Services] Window build failed: a window with label `velkor-42` already exists\n");
  EXPECT_EQ(core.events(), Json::array({Json::array({"open-new-tab", f.b.string()})}));

  // No host at all: the same fallback.
  Core bare;
  // The call above used up the marker, so it has to be written again for the window path to be
  // tried.
  test::write_file(f.marker, "");
  testing::internal::CaptureStderr();
  // With the marker present a null host still ends in an event. Without it, a null host makes the
  // folder wait as the pending open, as the next test shows.
  handle_opened_folders(bare.app, {file_url(f.a)}, nullptr, f.marker, clock_of({1}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Services] Window build failed: no window host is running\n");
  EXPECT_EQ(bare.events(), Json::array({Json::array({"open-new-tab", f.a.string()})}));
}

TEST(Launch, BeforeTheMainWindowExistsTheLastFolderWaitsAsThePendingOpen) {
  Folders f;
  Core core;
  FakeWindows windows;  // no "main" yet
  testing::internal::CaptureStdout();
  handle_opened_folders(core.app, {file_url(f.a), file_url(f.file)}, &windows, f.marker);
  // A null host counts as having no main window, just like a host without "main". There is one
  // slot, so b replaces the a stored by the call before.
  handle_opened_folders(core.app, {file_url(f.b)}, nullptr, f.marker);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(core.events(), Json::array());
  EXPECT_EQ(core.pending(), (std::optional<std::pair<std::string, std::string>>{{"tab", f.b.string()}}));
  EXPECT_EQ(core.pending(), std::nullopt);

  // An event without folders leaves the marker for the next one.
  test::write_file(f.marker, "");
  handle_opened_folders(core.app, {}, &windows, f.marker);
  EXPECT_TRUE(fs::exists(f.marker));
}

TEST(Launch, AFolderNameThatIsNotUtf8ReachesTheInterfaceWithReplacementCharacters) {
  Folders f;
  // The byte 0xFF cannot occur in UTF-8, but a Linux file name may contain it.
  fs::path odd = f.tmp / "bad\xFFname";
  fs::create_directory(odd);
  Core core;
  FakeWindows windows;
  windows.windows["main"] = {1280, 800};
  testing::internal::CaptureStdout();
  // The %FF must decode to the raw byte for the folder to be found on disk. Replacing it any
  // earlier would look for a name that does not exist, so the replacement character appears only
  // in the event's text.
  handle_opened_folders(core.app, {"file://" + f.tmp.path().string() + "/bad%FFname"}, &windows, f.marker);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(core.events(),
            Json::array({Json::array({"open-new-tab", f.tmp.path().string() + "/bad\xEF\xBF\xBDname"})}));
}

}  // namespace
}  // namespace velkor
