// Plug-in commands through the page hub of a real application: the capability check, and each
// command the interface uses reaching a recording window host, the file system or a stand-in
// xdg-open.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/application.h"
#include "host/page_hub.h"
#include "lib/window_host.h"
#include "host/plugins/plugins.h"
#include "platform/paths/paths.h"
#include "support/temp_dir.h"

namespace velkor::plugins {
namespace {

namespace fs = std::filesystem;
using velkor::test::ScopedEnv;
using velkor::test::TempDir;
using velkor::test::write_file;

// Sends plug-in commands to a running application the way a page does and checks what comes of
// them. A client turns each call into a JSON invoke message for the hub, and the hub's messages
// back are collected under a lock until the reply with the same id is there. What the command did
// is then read from the recording window host, from files in a temporary directory or from a small
// script named xdg-open. The table of shell and opener arguments asks the check function directly
// and needs no application.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Records what the plug-ins asked of the windows and answers with what the test set.
class RecordingWindowHost final : public host::WindowHost {
 public:
  struct Call {
    std::string op;
    std::string label;
  };

  // The error is looked at before the options are stored, so a failed creation leaves created as
  // it was and a test can count only the windows that were really made.
  Result<void> create_window(const host::WindowOptions& o) override {
    std::lock_guard lock(mu_);
    if (create_error) return fail(*create_error);
    created.push_back(o);
    return {};
  }
  Result<void> minimize(std::string_view label) override { return record("minimize", label); }
  Result<void> toggle_maximize(std::string_view label) override { return record("toggle_maximize", label); }
  Result<void> close(std::string_view label) override { return record("close", label); }
  // The answer comes from maximized, but the call is still recorded, so a test can see which
  // window was asked about.
  Result<bool> is_maximized(std::string_view label) override {
    (void)record("is_maximized", label);
    return maximized;
  }
  // Empty until something is written or set; the page sees that state as an empty string, not as
  // null.
  Result<std::optional<std::string>> read_clipboard_text() override { return clipboard; }
  Result<void> write_clipboard_text(const std::string& text) override {
    clipboard = text;
    return {};
  }
  Result<std::optional<std::vector<std::string>>> open_dialog(std::string_view parent,
                                                              const host::OpenDialogOptions& o) override {
    (void)record("open_dialog", parent);
    open_options = o;
    return chosen;
  }
  // Uses the same chosen list as the open dialog but answers its first entry only: {"/a", "/b"}
  // gives "/a". An unset or empty list stands for a dismissed dialog.
  Result<std::optional<std::string>> save_dialog(std::string_view parent, const host::SaveDialogOptions& o) override {
    (void)record("save_dialog", parent);
    save_options = o;
    return chosen && !chosen->empty() ? std::optional<std::string>(chosen->front()) : std::nullopt;
  }
  // Plays a user who always presses the confirming button, so the answer is the caller's ok label,
  // or "OK" when none was given.
  Result<std::string> message_dialog(std::string_view parent, const host::MessageDialogOptions& o) override {
    (void)record("message_dialog", parent);
    message_options = o;
    return o.ok_label.value_or("OK");
  }
  Result<void> restart() override { return record("restart", ""); }

  // Returns a copy made under the lock, so a test can walk through it without holding up or
  // disturbing later calls.
  std::vector<Call> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

  // Tests set and read the members from here to message_options without taking mu_, so touch them
  // only between page calls, when no command is running.
  bool maximized = true;
  std::optional<std::string> create_error;
  std::optional<std::string> clipboard;
  std::optional<std::vector<std::string>> chosen;
  std::vector<host::WindowOptions> created;
  host::OpenDialogOptions open_options;
  host::SaveDialogOptions save_options;
  host::MessageDialogOptions message_options;

 private:
  // Cannot fail, which is why callers with an answer of their own drop the result. The label is
  // copied because a string_view need not outlive the call.
  Result<void> record(std::string op, std::string_view label) {
    std::lock_guard lock(mu_);
    calls_.push_back({std::move(op), std::string(label)});
    return {};
  }
  std::mutex mu_;
  std::vector<Call> calls_;
};

// On failure value is null, and on success error is empty. A test may therefore compare error
// alone: a call that wrongly succeeds does not match the expected text.
struct Answer {
  bool ok = false;
  Json value;
  std::string error;
};

// One page in a window: calls go in as the page's messages, replies and channel items come back.
class Client {
 public:
  Client(host::PageHub& hub, std::string label) : hub_(hub) {
    // The page is opened in the body, not in the initializer list, because page_ is declared
    // before mu_, cv_ and messages_. The callback uses those three and may only run once they are
    // constructed.
    page_ = hub.open(std::move(label), [this](std::string text) {
      std::lock_guard lock(mu_);
      messages_.push_back(Json::parse(text));
      cv_.notify_all();
    });
  }
  // The callback holds a bare this, so the page is closed while the mutex and the message list
  // still exist.
  ~Client() { hub_.close(page_.get()); }

  Answer call(const std::string& cmd, Json args = Json::object()) {
    std::uint64_t id = next_id_++;
    // mu_ is not held here, since the callback takes it: a reply delivered from within receive
    // would otherwise deadlock. A reply that arrives before the wait begins is not lost, because
    // the wait tests its condition first.
    hub_.receive(page_, Json{{"t", "invoke"}, {"id", id}, {"cmd", cmd}, {"args", std::move(args)}}.dump());
    std::unique_lock lock(mu_);
    // Points into messages_, which can move its elements when it grows. The pointer stays good
    // because the search runs afresh on each wake and the lock is held from a match until the
    // return.
    const Json* reply = nullptr;
    // A guard against a hang, not a measure of speed.
    cv_.wait_for(lock, std::chrono::seconds(60), [&] {
      for (const auto& m : messages_) {
        // The type is compared first, so id is looked up in replies only; reading an absent key of
        // a const Json is undefined.
        if (m["t"] == "reply" && m["id"] == id) reply = &m;
      }
      return reply != nullptr;
    });
    // Running out of time becomes an ordinary failed answer, so the test reports it instead of
    // hanging.
    if (!reply) return {false, nullptr, "no reply"};
    if ((*reply)["ok"]) return {true, (*reply)["value"], ""};
    return {false, nullptr, (*reply)["error"].get<std::string>()};
  }

  // Event deliveries, as {event, payload}.
  std::vector<Json> events() {
    std::lock_guard lock(mu_);
    std::vector<Json> out;
    for (const auto& m : messages_) {
      // Copies just the two fields the tests compare, so whole lists can be checked for equality
      // whatever else the message carries. The list holds everything since the page opened; the
      // newest delivery is last.
      if (m["t"] == "event") out.push_back(Json{{"event", m["event"]}, {"payload", m["payload"]}});
    }
    return out;
  }

  // Does not wait: it returns the items received so far, as whole messages and in order of
  // arrival.
  std::vector<Json> channel(std::uint64_t ch) {
    std::lock_guard lock(mu_);
    std::vector<Json> out;
    for (const auto& m : messages_) {
      if (m["t"] == "chan" && m["ch"] == ch) out.push_back(m);
    }
    return out;
  }

 private:
  host::PageHub& hub_;
  std::shared_ptr<host::Page> page_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Json> messages_;
  std::uint64_t next_id_ = 1;
};

// Member order matters. config_ needs the path of tmp_, and both exist before SetUp starts the
// application, so its configuration goes to the temporary directory. windows_ is declared before
// hub_, which is given a reference to it.
class Plugins : public testing::Test {
 protected:
  void SetUp() override {
    auto app = Application::start({"velkor"});
    // Stops SetUp before the result is dereferenced. TearDown still runs after that, and resetting
    // the two empty pointers does nothing.
    ASSERT_TRUE(app) << app.error().text;
    app_ = std::move(*app);
    hub_ = std::make_shared<host::PageHub>(*app_, windows_);
    hub_->start();
  }
  void TearDown() override {
    // The hub was built on *app_, so the fixture lets go of it before the application is
    // destroyed.
    hub_.reset();
    app_.reset();
  }

  TempDir tmp_;
  ScopedEnv config_{"XDG_CONFIG_HOME", tmp_.path().c_str()};
  RecordingWindowHost windows_;
  std::unique_ptr<Application> app_;
  std::shared_ptr<host::PageHub> hub_;
};

TEST_F(Plugins, OnlyTheCapabilitysWindowsCallPluginCommands) {
  struct Case {
    const char* label;
    const char* cmd;
    bool admitted;
  };
  // "main" has to match as a whole, so "mainframe" is refused, while "velkor-" is a prefix and is
  // case-sensitive, so "Velkor-1" is refused. Being a covered window is not enough either:
  // set_title and tray commands are refused for "main" too.
  const std::vector<Case> cases = {
      {"velkor-1712345", "plugin:event|listen", true},
      {"main", "plugin:event|listen", true},
      {"other", "plugin:event|listen", false},
      {"Velkor-1", "plugin:event|listen", false},
      {"mainframe", "plugin:event|listen", false},
      {"main", "plugin:window|set_title", false},
      {"velkor-1712345", "plugin:window|set_title", false},
      {"other", "plugin:window|set_title", false},
      {"main", "plugin:tray|new", false},
      {"main", "plugin:window|is_maximized", true},
      {"other", "plugin:window|is_maximized", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " " + c.cmd);
    Client page(*hub_, c.label);
    // Every command gets the arguments that listen needs. is_maximized has no use for them and
    // must still succeed.
    auto a = page.call(c.cmd, {{"event", "check-updates"}, {"handler", 1}});
    if (c.admitted) {
      EXPECT_TRUE(a.ok) << a.error;
    } else {
      EXPECT_EQ(a.error, fmt::format("Command {} not allowed by ACL", c.cmd));
    }
  }
}

// These commands have no "plugin:" prefix, and even "other", which is refused plug-in commands,
// may call them. Each round also reads the value back, so the setting must really have been
// stored.
TEST_F(Plugins, BridgeCommandsAreAdmittedInEveryWindow) {
  for (const char* label : {"main", "velkor-2", "other"}) {
    SCOPED_TRACE(label);
    Client page(*hub_, label);
    auto saved = page.call("save_setting", {{"key", "language"}, {"value", "de"}});
    ASSERT_TRUE(saved.ok) << saved.error;
    auto read = page.call("get_setting", {{"key", "language"}});
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.value, "de");
  }
}

TEST(PluginScopes, ShellAndOpenerArgumentsAreChecked) {
  struct Case {
    const char* label;
    const char* cmd;
    Json args;
    bool admitted;
  };
  const std::vector<Case> cases = {
      {"main", "plugin:shell|execute", {{"program", "exec-zsh"}, {"args", {"-c"}}}, true},
      {"main", "plugin:shell|execute", {{"program", "exec-zsh"}, {"args", "echo hi"}}, true},
      {"main", "plugin:shell|execute", {{"program", "exec-zsh"}, {"args", {"-c", "echo hi"}}}, false},
      {"main", "plugin:shell|execute", {{"program", "exec-zsh"}, {"args", Json::array()}}, false},
      {"main", "plugin:shell|execute", {{"program", "exec-zsh"}}, false},
      {"main", "plugin:shell|execute", {{"program", "exec-python"}, {"args", {"x"}}}, false},
      {"main", "plugin:shell|execute", {{"program", "zsh"}, {"args", {"x"}}}, false},
      {"main", "plugin:shell|execute", {{"program", "spawn-sh"}, {"args", {"x"}}}, false},
      {"main", "plugin:shell|spawn", {{"program", "spawn-bash-path"}, {"args", {"x"}}}, true},
      {"main", "plugin:shell|spawn", {{"program", "exec-fish"}, {"args", {"x"}}}, false},
      {"other", "plugin:shell|execute", {{"program", "exec-zsh"}, {"args", {"-c"}}}, false},
      {"main", "plugin:opener|open_url", {{"url", "https://example.com"}}, true},
      {"velkor-5", "plugin:opener|open_url", {{"url", "http://localhost:8080/x"}}, true},
      {"main", "plugin:opener|open_url", {{"url", "mailto:team@example.com"}}, true},
      {"main", "plugin:opener|open_url", {{"url", "tel:+15551234"}}, true},
      {"main", "plugin:opener|open_url", {{"url", "file:///etc/passwd"}}, false},
      {"main", "plugin:opener|open_url", {{"url", "javascript:alert(1)"}}, false},
      {"main", "plugin:opener|open_url", {{"url", "HTTPS://example.com"}}, false},
      {"main", "plugin:opener|open_url", {{"url", "https://"}}, false},
      {"main", "plugin:opener|open_url", {{"url", 5}}, false},
      {"other", "plugin:opener|open_url", {{"url", "https://example.com"}}, false},
      {"main", "plugin:fs|write_text_file", {{"path", "/etc/anything"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " " + c.cmd + " " + c.args.dump());
    // Asks only for the verdict. The write_text_file row shows that this check does not look at
    // the path, and nothing is written to it.
    EXPECT_EQ(allowed(c.label, c.cmd, c.args), c.admitted);
  }
}

// Sends the arguments of the first admitted row of the scope table through the hub. The page gets
// the same text as for a refused command, so it cannot tell the two cases apart.
TEST_F(Plugins, AShellCallAdmittedByTheCheckStillHasNoCommand) {
  Client page(*hub_, "main");
  auto a = page.call("plugin:shell|execute", {{"program", "exec-zsh"}, {"args", {"-c"}}});
  EXPECT_EQ(a.error, "Command plugin:shell|execute not allowed by ACL");
}

TEST_F(Plugins, WindowCommandsActOnTheCallersWindowOrTheNamedOne) {
  Client page(*hub_, "velkor-9");
  for (const char* op : {"minimize", "toggle_maximize", "close"}) {
    // Without a label the command acts on the window the page is in, here "velkor-9". A command
    // with no result answers null.
    auto a = page.call(std::string("plugin:window|") + op);
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value, nullptr);
  }
  ASSERT_TRUE(page.call("plugin:window|minimize", {{"label", "main"}}).ok);
  auto max = page.call("plugin:window|is_maximized");
  ASSERT_TRUE(max.ok) << max.error;
  EXPECT_EQ(max.value, true);
  // A label of the wrong type must not fall back to the caller's window: the list below holds a
  // single close, the one from the loop.
  auto bad = page.call("plugin:window|close", {{"label", 7}});
  EXPECT_EQ(bad.error, "invalid args `label` for command `close`: invalid type: integer `7`, expected a string");

  std::vector<std::pair<std::string, std::string>> seen;
  // Call has no equality operator, so the calls are turned into pairs, which can be compared as a
  // list, order included.
  for (const auto& c : windows_.calls()) seen.emplace_back(c.op, c.label);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{"minimize", "velkor-9"},
                                                                    {"toggle_maximize", "velkor-9"},
                                                                    {"close", "velkor-9"},
                                                                    {"minimize", "main"},
                                                                    {"is_maximized", "velkor-9"}}));
}

TEST_F(Plugins, NewWindowsMustBeCoveredByTheCapability) {
  Client page(*hub_, "main");
  // The page in "main" listens for events aimed at another label, and does so before that window
  // is created, so that neither outcome can be missed.
  for (const char* event : {"velkor://created", "velkor://error"}) {
    ASSERT_TRUE(page.call("plugin:event|listen", {{"event", event},
                                                  {"target", {{"kind", "AnyLabel"}, {"label", "velkor-sim-preview"}}},
                                                  {"handler", 1}})
                    .ok);
  }
  auto ok = page.call("plugin:webview|create_webview_window", {{"label", "velkor-sim-preview"},
                                                               {"url", "/?simpreview=1&session=s"},
                                                               {"title", "Tarnix — Simulator preview"},
                                                               {"width", 440},
                                                               {"height", 900},
                                                               {"minWidth", 340},
                                                               {"minHeight", 480},
                                                               {"resizable", true},
                                                               {"center", true}});
  ASSERT_TRUE(ok.ok) << ok.error;
  ASSERT_EQ(windows_.created.size(), 1u);
  // A reference into created: another successful creation may move the elements, so finish with it
  // before making one.
  const auto& o = windows_.created[0];
  EXPECT_EQ(o.label, "velkor-sim-preview");
  EXPECT_EQ(o.url, "/?simpreview=1&session=s");
  EXPECT_EQ(o.title, "Tarnix — Simulator preview");
  EXPECT_EQ(o.width, 440);
  EXPECT_EQ(o.height, 900);
  EXPECT_EQ(o.min_width, 340);
  EXPECT_EQ(o.min_height, 480);
  EXPECT_TRUE(o.resizable);
  EXPECT_TRUE(o.center);
  // events() does not wait, so the created event has to reach the page before the reply does. The
  // exact list also shows that no error event came with it.
  EXPECT_EQ(page.events(), (std::vector<Json>{{{"event", "velkor://created"}, {"payload", nullptr}}}));

  // A window the host could not build is reported to the page as that window's error event.
  windows_.create_error = "no display";
  // The call itself succeeds although the host failed; the page learns of the failure through the
  // event alone.
  auto failed = page.call("plugin:webview|create_webview_window", {{"label", "velkor-sim-preview"}});
  ASSERT_TRUE(failed.ok) << failed.error;
  EXPECT_EQ(page.events().back(), (Json{{"event", "velkor://error"}, {"payload", "no display"}}));
  // Cleared so that the refusals below come from the checks on the arguments. With the error still
  // set, the final count would stay at 1 whatever those checks did.
  windows_.create_error.reset();

  auto outside = page.call("plugin:webview|create_webview_window", {{"label", "preview"}, {"url", "index.html"}});
  EXPECT_EQ(outside.error, "a new window's label must begin with \"velkor-\", not \"preview\"");
  // "main" may call plug-in commands, but it lacks the "velkor-" prefix and so cannot be the label
  // of a new window.
  auto main = page.call("plugin:webview|create_webview_window", {{"label", "main"}});
  EXPECT_FALSE(main.ok);
  auto unlabelled = page.call("plugin:webview|create_webview_window", {{"url", "index.html"}});
  EXPECT_EQ(unlabelled.error,
            "invalid args `label` for command `create_webview_window`: command create_webview_window missing "
            "required key label");
  auto bad_size = page.call("plugin:webview|create_webview_window", {{"label", "velkor-3"}, {"width", "wide"}});
  EXPECT_NE(bad_size.error.find("invalid args `width`"), std::string::npos) << bad_size.error;
  EXPECT_EQ(windows_.created.size(), 1u);
}

TEST_F(Plugins, ClipboardAndDialogsGoThroughTheHost) {
  Client page(*hub_, "velkor-4");
  auto empty = page.call("plugin:clipboard-manager|read_text");
  ASSERT_TRUE(empty.ok);
  EXPECT_EQ(empty.value, "");
  ASSERT_TRUE(page.call("plugin:clipboard-manager|write_text", {{"text", "ls -la\n"}}).ok);
  EXPECT_EQ(page.call("plugin:clipboard-manager|read_text").value, "ls -la\n");

  windows_.chosen = std::vector<std::string>{"/a", "/b"};
  Json options = {{"title", "Open"},
                  {"defaultPath", "/home"},
                  {"directory", true},
                  {"multiple", true},
                  {"filters", Json::array({Json{{"name", "Text"}, {"extensions", {"txt", "md"}}}})}};
  // With multiple set the page gets a list, even though the host answers in the same form either
  // way. Without it, as in the next open call, the page gets only the first path as a plain
  // string.
  auto many = page.call("plugin:dialog|open", options);
  ASSERT_TRUE(many.ok) << many.error;
  EXPECT_EQ(many.value, (Json{"/a", "/b"}));
  EXPECT_EQ(windows_.open_options.title, "Open");
  EXPECT_EQ(windows_.open_options.default_path, "/home");
  EXPECT_TRUE(windows_.open_options.directory);
  ASSERT_EQ(windows_.open_options.filters.size(), 1u);
  EXPECT_EQ(windows_.open_options.filters[0].extensions, (std::vector<std::string>{"txt", "md"}));

  auto one = page.call("plugin:dialog|open", {{"directory", true}});
  EXPECT_EQ(one.value, "/a");
  auto save = page.call("plugin:dialog|save", {{"defaultPath", "chat.md"}});
  EXPECT_EQ(save.value, "/a");
  EXPECT_EQ(windows_.save_options.default_path, "chat.md");
  // No choice means that the user dismissed the dialog, which both dialogs answer with null and
  // not with an error.
  windows_.chosen.reset();
  EXPECT_EQ(page.call("plugin:dialog|open").value, nullptr);
  EXPECT_EQ(page.call("plugin:dialog|save").value, nullptr);
  // Each filter needs its extensions; one with only a name fails the whole call.
  auto bad_filters = page.call("plugin:dialog|open", {{"filters", Json::array({Json{{"name", "x"}}})}});
  EXPECT_EQ(bad_filters.error, "invalid args for command `open`: missing field `extensions`");

  auto pressed = page.call("plugin:dialog|message", {{"message", "Delete the workspace?"},
                                                     {"title", "Confirm"},
                                                     {"kind", "warning"},
                                                     {"okLabel", "Delete"},
                                                     {"cancelLabel", "Keep"}});
  ASSERT_TRUE(pressed.ok) << pressed.error;
  EXPECT_EQ(pressed.value, "Delete");
  EXPECT_EQ(windows_.message_options.message, "Delete the workspace?");
  EXPECT_EQ(windows_.message_options.kind, "warning");
  EXPECT_EQ(windows_.message_options.cancel_label, "Keep");
  // An unknown kind is an error and is not replaced by a default.
  auto bad_kind = page.call("plugin:dialog|message", {{"message", "x"}, {"kind", "question"}});
  EXPECT_NE(bad_kind.error.find("invalid args `kind`"), std::string::npos) << bad_kind.error;

  // Dialogs belong to the calling window.
  for (const auto& c : windows_.calls()) EXPECT_EQ(c.label, "velkor-4") << c.op;
}

TEST_F(Plugins, OpenerHandsTheAddressToXdgOpenAlone) {
  auto bin = tmp_ / "bin";
  fs::create_directories(bin);
  auto record = tmp_ / "record";
  // The script writes the number of its arguments and then each one on its own line, so the record
  // shows how the address was split, if it was.
  write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + record.string() + "'\n");
  fs::permissions(bin / "xdg-open", static_cast<fs::perms>(0755));
  ScopedEnv path("PATH", (bin.string() + ":/usr/bin:/bin").c_str());
  Client page(*hub_, "main");

  auto refused = page.call("plugin:opener|open_url", {{"url", "file:///etc/passwd"}});
  EXPECT_EQ(refused.error, "Command plugin:opener|open_url not allowed by ACL");
  // The refusal has to come before any program is started; the script would have left this file.
  EXPECT_FALSE(fs::exists(record));

  // A shell would split this at the space and run the parts in $( ) and backticks. The expected
  // record, "1" and then the unchanged text, shows that it was passed as one argument with no
  // shell in between.
  const std::string url = "https://example.com/a b?q=$(touch /tmp/x)&r=`id`";
  auto opened = page.call("plugin:opener|open_url", {{"url", url}});
  ASSERT_TRUE(opened.ok) << opened.error;
  // The record is read straight after the reply, so the command must answer only when the script
  // has ended. The exit code in the next error depends on that too.
  EXPECT_EQ(read_all(record), "1\n" + url + "\n");

  write_file(bin / "xdg-open", "#!/bin/sh\nexit 3\n");
  auto failed = page.call("plugin:opener|open_url", {{"url", "https://example.com"}});
  EXPECT_EQ(failed.error, "xdg-open failed with exit code 3");

  fs::remove(bin / "xdg-open");
  // The search path is now the emptied directory alone, so an xdg-open installed on the machine
  // cannot be found in place of the removed one.
  ScopedEnv bare("PATH", bin.c_str());
  auto missing = page.call("plugin:opener|open_url", {{"url", "https://example.com"}});
  EXPECT_NE(missing.error.find("xdg-open was not found"), std::string::npos) << missing.error;
}

TEST_F(Plugins, WriteTextFileReplacesWholeFilesAndKeepsTheirMode) {
  Client page(*hub_, "main");
  auto dir = tmp_ / "export";
  fs::create_directories(dir);
  auto file = dir / "chat.md";

  auto created = page.call("plugin:fs|write_text_file", {{"path", file.string()}, {"contents", "# Chat\n"}});
  ASSERT_TRUE(created.ok) << created.error;
  EXPECT_EQ(read_all(file), "# Chat\n");

  // Mode 0640 differs from the usual 0644 of a new file, so a replacement that lost the old mode
  // would show up below.
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  ASSERT_TRUE(page.call("plugin:fs|write_text_file", {{"path", file.string()}, {"contents", "second"}}).ok);
  EXPECT_EQ(read_all(file), "second");
  EXPECT_EQ(fs::status(file).permissions(), static_cast<fs::perms>(0640));

  // Through a link, the file it points to is replaced and the link stays.
  fs::create_symlink(file, dir / "link.md");
  ASSERT_TRUE(page.call("plugin:fs|write_text_file", {{"path", (dir / "link.md").string()}, {"contents", "third"}}).ok);
  EXPECT_TRUE(fs::is_symlink(dir / "link.md"));
  EXPECT_EQ(read_all(file), "third");
  // Two entries, chat.md and link.md: the writes left no temporary file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);

  struct Case {
    std::string path;
    const char* error;
  };
  // The last path is built with an explicit length because a plain C string ends at the NUL.
  // Without it the suffix would be empty and the path would be the valid chat.md.
  const std::vector<Case> failures = {
      {"chat.md", "the path must be absolute"},
      {dir.string(), "not a regular file"},
      {(dir / "missing" / "x.md").string(), "failed to write"},
      {(dir / "chat.md").string() + std::string("\0.bak", 5), "expected a path without NUL bytes"},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.path);
    auto a = page.call("plugin:fs|write_text_file", {{"path", c.path}, {"contents", "x"}});
    ASSERT_FALSE(a.ok);
    EXPECT_NE(a.error.find(c.error), std::string::npos) << a.error;
  }
  // Still two entries, so the failed writes left nothing here and did not create the "missing"
  // directory.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

TEST_F(Plugins, APrivateTextFileIsTheUsersAloneWhateverItReplaces) {
  Client page(*hub_, "main");
  auto dir = tmp_ / "conf";
  fs::create_directories(dir);
  struct Case {
    const char* name;
    std::optional<fs::perms> before;
  };
  // One file does not exist yet and the other can be read by everyone. Both must end as 0600, so
  // private overrides the rule that a replaced file keeps its mode: 0644 becomes 0600.
  const std::vector<Case> cases = {{"new.conf", std::nullopt}, {"shared.conf", static_cast<fs::perms>(0644)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = dir / c.name;
    if (c.before) {
      write_file(file, "old");
      fs::permissions(file, *c.before);
    }
    auto a = page.call("plugin:fs|write_text_file",
                       {{"path", file.string()}, {"contents", "[Interface]\nPrivateKey = k\n"}, {"private", true}});
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(read_all(file), "[Interface]\nPrivateKey = k\n");
    EXPECT_EQ(fs::status(file).permissions(), static_cast<fs::perms>(0600));
  }
  // A value that is not a boolean fails the call. Reading it as false would write the file without
  // the protection the caller asked for.
  auto wrong =
      page.call("plugin:fs|write_text_file", {{"path", (dir / "x").string()}, {"contents", "x"}, {"private", "yes"}});
  EXPECT_FALSE(wrong.ok);
}

TEST_F(Plugins, ReadFileAnswersTheBytesOfRegularFilesOnly) {
  Client page(*hub_, "main");
  // The length of 10 is spelled out because the data contains a NUL, at which the string would
  // otherwise end after 8 bytes.
  std::string png("\x89PNG\r\n\x1a\n\0\xff", 10);
  write_file(tmp_ / "image.png", png);
  auto a = page.call("plugin:fs|read_file", {{"path", (tmp_ / "image.png").string()}});
  ASSERT_TRUE(a.ok) << a.error;
  // Bytes arrive as a list of unsigned numbers: the first is 137 and the last 255, not -1. An
  // empty file gives an empty list, not null.
  EXPECT_EQ(a.value, (Json{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0xff}));
  write_file(tmp_ / "empty", "");
  EXPECT_EQ(page.call("plugin:fs|read_file", {{"path", (tmp_ / "empty").string()}}).value, Json::array());

  // Opening a FIFO for reading normally blocks until a writer comes. The refusal therefore has to
  // come without such a wait, or the call would run into its 60-second guard.
  ASSERT_EQ(::mkfifo((tmp_ / "fifo").c_str(), 0600), 0);
  { std::ofstream big(tmp_ / "big"); }
  // Makes a file of 67108865 bytes, one more than 64 MiB, without writing any data.
  fs::resize_file(tmp_ / "big", 64 * 1024 * 1024 + 1);
  struct Case {
    std::string path;
    const char* error;
  };
  const std::vector<Case> failures = {
      {(tmp_ / "fifo").string(), "not a regular file"},
      {tmp_.path().string(), "not a regular file"},
      {(tmp_ / "big").string(), "larger than 64 MiB"},
      {(tmp_ / "absent").string(), "failed to open"},
      {"image.png", "the path must be absolute"},
      {(tmp_ / "image.png").string() + std::string("\0.txt", 5), "expected a path without NUL bytes"},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.path);
    auto r = page.call("plugin:fs|read_file", {{"path", c.path}});
    ASSERT_FALSE(r.ok);
    EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
  }
}

TEST_F(Plugins, ResolveDirectoryByKind) {
  auto home = tmp_ / "home";
  fs::create_directories(home);
  ScopedEnv home_env("HOME", home.c_str());
  // The file lies directly in tmp_, which is XDG_CONFIG_HOME here. It and HOME are set after the
  // application has started, so they must be read when the command is called, not at startup.
  write_file(tmp_ / "user-dirs.dirs",
             "# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/Telechargements\"\n"
             "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n");
  Client page(*hub_, "main");
  struct Case {
    Json args;
    std::string expected;
  };
  // $HOME in the file is expanded, and an absolute entry is used as it stands. "desktop" has no
  // entry and falls back to Desktop under the home directory. A given path is appended to the
  // directory found.
  const std::vector<Case> cases = {
      {{{"directory", "appConfig"}}, (tmp_ / "Velkor").string()},
      {{{"directory", "home"}, {"path", "projects/x"}}, (home / "projects/x").string()},
      {{{"directory", "download"}}, (home / "Telechargements").string()},
      {{{"directory", "document"}}, "/srv/docs"},
      {{{"directory", "desktop"}}, (home / "Desktop").string()},
      {{{"directory", "resource"}, {"path", "mcp"}}, (platform::resource_dir() / "mcp").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto a = page.call("plugin:path|resolve_directory", c.args);
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value, c.expected);
  }
  EXPECT_EQ(platform::resource_dir().filename(), "resources");
  EXPECT_EQ(page.call("plugin:path|resolve_directory", {{"directory", "fonts"}}).error,
            "unknown directory kind \"fonts\"");
}

TEST_F(Plugins, RestartAndTheUpdatersArgumentChecks) {
  Client page(*hub_, "main");
  auto restart = page.call("plugin:process|restart");
  ASSERT_TRUE(restart.ok) << restart.error;
  // The next line calls back(), which is undefined on an empty list, so the test must stop here if
  // nothing was recorded.
  ASSERT_FALSE(windows_.calls().empty());
  EXPECT_EQ(windows_.calls().back().op, "restart");

  // Without a check that found an update there is nothing to install, and nothing is fetched.
  auto nothing = page.call("plugin:updater|download_and_install", {{"onEvent", "__CHANNEL__:7"}});
  EXPECT_EQ(nothing.error, "no update to install: check for updates first");
  EXPECT_TRUE(page.channel(7).empty());
  auto no_channel = page.call("plugin:updater|download_and_install");
  EXPECT_EQ(no_channel.error,
            "invalid args `onEvent` for command `download_and_install`: command download_and_install missing "
            "required key onEvent");
  auto bad_channel = page.call("plugin:updater|download_and_install", {{"onEvent", "channel-7"}});
  EXPECT_NE(bad_channel.error.find("a channel id"), std::string::npos) << bad_channel.error;
}

}  // namespace
}  // namespace velkor::plugins
