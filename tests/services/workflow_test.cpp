// The contents of the quick-action bundles: action ids, the scripts (also run, with stand-ins for
// macOS's open and pgrep), Info.plist against its golden file, and the Automator document.
#include <plist/plist.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "services/services.h"
#include "support/temp_dir.h"

namespace velkor {
namespace {

namespace fs = std::filesystem;
using services::Kind;

// A file that cannot be opened reads as an empty string, so a script that recorded no call gives
// an empty log.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The id's bytes become the UUID's bytes, padded with zeros to 16. Then the high half of byte 6 is
// set to 4 and that of byte 8 to 8. In "velkor-tab" the '-' at byte 6 is 2d and becomes 4d, and
// the 'a' at byte 8 is 61 and becomes 81, which gives the groups 4d74 and 8162.
TEST(QuickActionIds, DerivedFromTheWorkflowIdAlone) {
  struct Case {
    std::string id, uuid;
  };
  for (const auto& c : std::vector<Case>{
           {"velkor-tab", "76656c6b-6f72-4d74-8162-000000000000"},
           {"velkor-window", "76656c6b-6f72-4d77-896e-646f77000000"},
           // Past 16 bytes the id is cut; nothing at all is all zeros.
           {"abcdefghijklmnopqrstuvwxyz", "61626364-6566-4768-896a-6b6c6d6e6f70"},
           {"", "00000000-0000-4000-8000-000000000000"},
       }) {
    EXPECT_EQ(services::action_uuid(c.id), c.uuid) << c.id;
  }
}

TEST(QuickActionScripts, ExactTexts) {
  // The two kinds differ in the option and in the touch line, which belongs to the branch for a
  // running application. In that branch the folder is opened without --args. Every expansion of a
  // path is quoted, so blanks in names do not split it.
  EXPECT_EQ(services::script_text(Kind::Tab, "--new-tab"),
            "for f in \"$@\"; do\n"
            "  d=\"$f\"\n"
            "  [ -d \"$f\" ] || d=\"$(dirname \"$f\")\"\n"
            "  if pgrep -xiq velkor 2>/dev/null; then\n"
            "    open -a Velkor \"$d\"\n"
            "  else\n"
            "    open -a Velkor --args --new-tab \"$d\"\n"
            "  fi\n"
            "done");
  EXPECT_EQ(services::script_text(Kind::Window, "--new-window"),
            "for f in \"$@\"; do\n"
            "  d=\"$f\"\n"
            "  [ -d \"$f\" ] || d=\"$(dirname \"$f\")\"\n"
            "  if pgrep -xiq velkor 2>/dev/null; then\n"
            "    touch /tmp/.velkor-open-window 2>/dev/null\n"
            "    open -a Velkor \"$d\"\n"
            "  else\n"
            "    open -a Velkor --args --new-window \"$d\"\n"
            "  fi\n"
            "done");
}

// Runs a script as the Automator action does: /bin/bash with the chosen items as arguments.
std::string run_script(const std::string& script, const std::vector<std::string>& items, bool running,
                       const fs::path& log) {
  static const std::string fake_path = std::string(VELKOR_FAKE_MACOS_BIN) + ":/usr/bin:/bin";
  // The variables are set in this process because the child inherits its environment through fork
  // and execv. They have to stay set until the child has started.
  test::ScopedEnv path("PATH", fake_path.c_str());
  test::ScopedEnv fake_log("VELKOR_FAKE_OPEN_LOG", log.c_str());
  test::ScopedEnv fake_running("VELKOR_FAKE_RUNNING", running ? "1" : "0");
  // With bash -c, the first argument after the script becomes $0. The extra "bash" fills that
  // place; without it the first chosen item would be missing from "$@".
  std::vector<char*> argv{const_cast<char*>("/bin/bash"), const_cast<char*>("-c"), const_cast<char*>(script.c_str()),
                          const_cast<char*>("bash")};
  // These pointers refer to the caller's strings, which outlive the child's start. execv needs the
  // null pointer added below as the end of the list.
  for (const auto& i : items) argv.push_back(const_cast<char*>(i.c_str()));
  argv.push_back(nullptr);
  // Removed before the fork, so the returned text comes from this run alone.
  fs::remove(log);
  pid_t pid = fork();
  if (pid == 0) {
    // execv returns only on failure. _exit then ends the child without running the exit handlers
    // or flushing the stream buffers it copied from the test process, and 127 makes the status
    // check below fail.
    execv("/bin/bash", argv.data());
    _exit(127);
  }
  int status = 0;
  // The log is read after the child has ended, so it is complete by then.
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return read(log);
}

TEST(QuickActionScripts, HandTheChosenFoldersToTheApplication) {
  test::TempDir tmp;
  fs::create_directories(tmp / "x");
  test::write_file(tmp / "x" / "y.txt", "");
  const std::string x = (tmp / "x").string();
  const auto log = tmp / "calls";
  const std::string tab = services::script_text(Kind::Tab, "--new-tab");

  // Not running: started with the option; a file gives its folder, a folder itself.
  EXPECT_EQ(run_script(tab, {(tmp / "x" / "y.txt").string(), x}, false, log),
            "pgrep -xiq velkor\n-a\nVelkor\n--args\n--new-tab\n" + x +
                "\n\n"
                "pgrep -xiq velkor\n-a\nVelkor\n--args\n--new-tab\n" +
                x + "\n\n");
  // Running: the folder is opened with the application, which turns it into a tab.
  EXPECT_EQ(run_script(tab, {(tmp / "x" / "y.txt").string()}, true, log),
            "pgrep -xiq velkor\n-a\nVelkor\n" + x + "\n\n");
  // A name with blanks stays one argument.
  fs::create_directories(tmp / "a b");
  // The application counts as not running here, so the script's touch branch is skipped and no
  // marker file is made in /tmp.
  EXPECT_EQ(run_script(services::script_text(Kind::Window, "--new-window"), {(tmp / "a b").string()}, false, log),
            "pgrep -xiq velkor\n-a\nVelkor\n--args\n--new-window\n" + (tmp / "a b").string() + "\n\n");
}

TEST(QuickActionInfoPlist, MatchesTheGoldenFile) {
  EXPECT_EQ(services::info_plist("dev.velkor.tarnix.tab", "New Velkor Tab Here", "0.2.0"),
            read(fs::path(VELKOR_SERVICES_FIXTURES) / "tab-Info.plist"));
}

// ---- document.wflow, read back with the property-list reader ----

struct PlistFree {
  // plist_t is a plain void pointer, which is why the owner below is a unique_ptr to void with
  // this deleter. unique_ptr does not call it for a null pointer.
  void operator()(void* p) const { plist_free(static_cast<plist_t>(p)); }
};
using Tree = std::unique_ptr<void, PlistFree>;

std::vector<std::string> keys_of(plist_t dict) {
  std::vector<std::string> out;
  plist_dict_iter it = nullptr;
  // The iterator and each returned key are allocated by the library and released here with free;
  // the values still belong to the dictionary. A null key marks the end. Keys come out in the
  // order they are stored, which the sorting check depends on.
  plist_dict_new_iter(dict, &it);
  for (;;) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(dict, it, &key, &value);
    if (!key) break;
    out.emplace_back(key);
    free(key);
  }
  free(it);
  return out;
}

std::string string_at(plist_t dict, const char* key) {
  plist_t v = plist_dict_get_item(dict, key);
  // A missing key or another type gives a marker text, so the caller's comparison fails with a
  // readable message instead of building a string from a null pointer.
  if (!v || plist_get_node_type(v) != PLIST_STRING) return "<not a string>";
  char* s = nullptr;
  plist_get_string_val(v, &s);
  std::string out(s ? s : "");
  free(s);
  return out;
}

// Every dictionary's keys in ascending byte order, at any depth.
void expect_sorted(plist_t node, const std::string& where) {
  if (plist_get_node_type(node) == PLIST_DICT) {
    // std::string compares by byte value, so capitals come before small letters:
    // "UnlocalizedApplications" sorts ahead of "nibPath". The path in where names the dictionary
    // in a failure; array elements share the path of their array.
    auto keys = keys_of(node);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << where;
    for (const auto& k : keys) expect_sorted(plist_dict_get_item(node, k.c_str()), where + "/" + k);
  } else if (plist_get_node_type(node) == PLIST_ARRAY) {
    for (uint32_t i = 0; i < plist_array_get_size(node); ++i) expect_sorted(plist_array_get_item(node, i), where);
  }
}

TEST(QuickActionDocument, TheRunShellScriptWorkflowWithItsScriptAndId) {
  const std::string script = services::script_text(Kind::Tab, "--new-tab");
  const std::string xml = services::document_wflow(script, services::action_uuid("velkor-tab"));
  ASSERT_TRUE(xml.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist")) << xml.substr(0, 80);
  plist_t raw = nullptr;
  plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &raw);
  // The owner takes the tree before the first assertion that could leave the test, so an early
  // return still frees it. raw stays usable as a plain view of the same tree.
  Tree doc(raw);
  ASSERT_TRUE(raw);
  expect_sorted(raw, "");

  EXPECT_EQ(keys_of(raw), (std::vector<std::string>{"AMDocumentVersion", "actions", "connectors", "workflowMetaData"}));
  EXPECT_EQ(string_at(raw, "AMDocumentVersion"), "2");
  EXPECT_EQ(plist_dict_get_size(plist_dict_get_item(raw, "connectors")), 0u);
  plist_t meta = plist_dict_get_item(raw, "workflowMetaData");
  EXPECT_EQ(string_at(meta, "serviceInputTypeIdentifier"), "com.apple.Automator.fileSystemObject");
  EXPECT_EQ(string_at(meta, "serviceOutputTypeIdentifier"), "com.apple.Automator.nothing");
  EXPECT_EQ(string_at(meta, "workflowTypeIdentifier"), "com.apple.Automator.servicesMenu");
  // The getter leaves the variable alone when the node is missing or has another type. Starting
  // from 99, a value that was never read cannot pass for the expected 0.
  uint64_t n = 99;
  plist_get_uint_val(plist_dict_get_item(meta, "serviceProcessesInput"), &n);
  EXPECT_EQ(n, 0u);

  plist_t actions = plist_dict_get_item(raw, "actions");
  // A failed size check ends the test here, before element 0 is taken from the array.
  ASSERT_EQ(plist_array_get_size(actions), 1u);
  plist_t action = plist_dict_get_item(plist_array_get_item(actions, 0), "action");
  ASSERT_TRUE(action);
  EXPECT_EQ(keys_of(action),
            (std::vector<std::string>{"AMAccepts", "AMActionVersion", "AMApplication", "AMProvides", "ActionBundlePath",
                                      "ActionName", "ActionParameters", "BundleIdentifier", "CFBundleVersion",
                                      "CanShowSelectedItemsWhenRun", "CanShowWhenRun", "Category", "Class Name",
                                      "Keywords", "UUID", "UnlocalizedApplications", "nibPath"}));
  EXPECT_EQ(string_at(action, "UUID"), "76656c6b-6f72-4d74-8162-000000000000");
  EXPECT_EQ(string_at(action, "Class Name"), "RunShellScriptAction");
  EXPECT_EQ(string_at(action, "nibPath"),
            "/System/Library/Automator/Run Shell Script.action/Contents/Resources/Base.lproj/main.nib");
  // Neither 0 nor 1, for the same reason as the 99 above. The second read expects 1 after the
  // first left 0, so it too notices a value that was not read.
  uint8_t flag = 2;
  plist_get_bool_val(plist_dict_get_item(action, "CanShowSelectedItemsWhenRun"), &flag);
  EXPECT_EQ(flag, 0);
  plist_get_bool_val(plist_dict_get_item(action, "CanShowWhenRun"), &flag);
  EXPECT_EQ(flag, 1);
  plist_t keywords = plist_dict_get_item(action, "Keywords");
  ASSERT_EQ(plist_array_get_size(keywords), 5u);
  plist_t accepts = plist_dict_get_item(action, "AMAccepts");
  EXPECT_EQ(keys_of(accepts), (std::vector<std::string>{"Container", "Optional", "Types"}));

  plist_t params = plist_dict_get_item(action, "ActionParameters");
  EXPECT_EQ(keys_of(params),
            (std::vector<std::string>{"COMMAND_STRING", "CheckedForUserDefaultShell", "inputMethod", "shell"}));
  // The script survives the XML escaping of its quotes and brackets byte for byte.
  EXPECT_EQ(string_at(params, "COMMAND_STRING"), script);
  EXPECT_EQ(string_at(params, "shell"), "/bin/bash");
  // n still holds 0 from the earlier read, so a missing inputMethod would fail the comparison with
  // 1.
  plist_get_uint_val(plist_dict_get_item(params, "inputMethod"), &n);
  EXPECT_EQ(n, 1u);
}

}  // namespace
}  // namespace velkor
