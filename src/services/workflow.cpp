// The contents of one quick-action bundle: its Info.plist, its Automator document, the action's
// id and the shell script the action runs.
#include <plist/plist.h>

#include <array>
#include <memory>

#include <fmt/format.h>

#include "services/services.h"

namespace velkor::services {

namespace {

// One row per quick action, and each field ends up somewhere else: the name is both the bundle's
// folder name and its menu title, the kind and option shape the script, the suffix ends the bundle
// identifier, and the id seeds the action's UUID. update_workflows removes old bundles by the
// names listed here, so renaming a row leaves the bundle with the former name in place.
constexpr std::array<Workflow, 2> kWorkflows{{
    {"New Velkor Tab Here", Kind::Tab, "--new-tab", "tab", "velkor-tab"},
    {"New Velkor Window Here", Kind::Window, "--new-window", "window", "velkor-window"},
}};

// A running application turns a folder it is handed into a tab; the window action first leaves
// the marker that turns that folder into a window instead.
constexpr std::string_view kScript =
    "for f in \"$@\"; do\n"
    "  d=\"$f\"\n"
    "  [ -d \"$f\" ] || d=\"$(dirname \"$f\")\"\n"
    "  if pgrep -xiq velkor 2>/dev/null; then\n"
    "{}\n"
    "  else\n"
    "    open -a Velkor --args {} \"$d\"\n"
    "  fi\n"
    "done";
// Fills the first placeholder of kScript; the quotes keep a path with spaces in one argument.
constexpr std::string_view kRunningTab = "    open -a Velkor \"$d\"";
// The marker is touched before open, so it is already there when the application receives the
// folder. It is touched again for each chosen item, and open still runs if touch fails.
constexpr std::string_view kRunningWindow =
    "    touch /tmp/.velkor-open-window 2>/dev/null\n"
    "    open -a Velkor \"$d\"";

// Filled by fmt, so a literal brace would have to be doubled. The values go in unescaped and must
// already be valid XML text. bundle_version reads CFBundleShortVersionString back to decide
// whether the bundle is current.
constexpr std::string_view kInfoPlist = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
    <key>CFBundleDevelopmentRegion</key>
    <string>en</string>
    <key>CFBundleIdentifier</key>
    <string>{0}</string>
    <key>CFBundleName</key>
    <string>{1}</string>
    <key>CFBundleShortVersionString</key>
    <string>{2}</string>
    <key>CFBundleVersion</key>
    <string>{2}</string>
    <key>NSServices</key>
    <array>
        <dict>
            <key>NSMenuItem</key>
            <dict>
                <key>default</key>
                <string>{1}</string>
            </dict>
            <key>NSMessage</key>
            <string>runWorkflowAsService</string>
            <key>NSRequiredContext</key>
            <dict>
                <key>NSApplicationIdentifier</key>
                <string>com.apple.finder</string>
            </dict>
            <key>NSSendFileTypes</key>
            <array>
                <string>public.item</string>
            </array>
        </dict>
    </array>
</dict>
</plist>
)";

// Freeing a root node frees its whole tree, so only the root is held in a Node; nodes already
// placed in a parent must not be.
struct PlistFree {
  void operator()(void* p) const { plist_free(static_cast<plist_t>(p)); }
};
using Node = std::unique_ptr<void, PlistFree>;

// The tree is built with its dictionary keys already in ascending byte order, which is the order
// the writer keeps.
plist_t str(std::string_view s) { return plist_new_string(std::string(s).c_str()); }

// The dictionary takes ownership of each value, so every value must be a fresh node with no other
// parent.
plist_t dict(std::initializer_list<std::pair<const char*, plist_t>> members) {
  plist_t d = plist_new_dict();
  for (const auto& [key, value] : members) plist_dict_set_item(d, key, value);
  return d;
}

// Takes ownership of its items, as dict does.
plist_t array(std::initializer_list<plist_t> items) {
  plist_t a = plist_new_array();
  for (plist_t item : items) plist_array_append_item(a, item);
  return a;
}

plist_t strings(std::initializer_list<std::string_view> items) {
  plist_t a = plist_new_array();
  for (auto item : items) plist_array_append_item(a, str(item));
  return a;
}

}  // namespace

// The span views a table with static storage, so it stays valid for the whole run.
std::span<const Workflow> workflows() { return kWorkflows; }

// Hex digits of the id's bytes, padded with zeros or cut to 32, so only the first 16 bytes count
// and ids must differ within them. "velkor-tab" gives 76656c6b6f722d746162 plus twelve zeros, and
// so 76656c6b-6f72-4d74-8162-000000000000.
std::string action_uuid(std::string_view workflow_id) {
  std::string hex;
  for (unsigned char c : workflow_id) hex += fmt::format("{:02x}", c);
  hex.resize(32, '0');
  // Characters 12 and 16 give way to the version and variant digits.
  return fmt::format("{}-{}-4{}-8{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(13, 3), hex.substr(17, 3),
                     hex.substr(20, 12));
}

// The first placeholder takes the commands for a running application, the second the option for a
// fresh start: Kind::Tab with "--new-tab" yields open -a Velkor --args --new-tab "$d" in the else
// branch.
std::string script_text(Kind kind, std::string_view option) {
  return fmt::format(fmt::runtime(kScript), kind == Kind::Window ? kRunningWindow : kRunningTab, option);
}

// The template is parsed at run time, so a malformed placeholder throws here instead of stopping
// the build.
std::string info_plist(std::string_view identifier, std::string_view name, std::string_view version) {
  return fmt::format(fmt::runtime(kInfoPlist), identifier, name, version);
}

// Unlike info_plist, this goes through libplist's writer, which escapes the script's ">" and other
// markup characters. Byte order puts capitals first, hence CFBundleVersion before
// CanShowSelectedItemsWhenRun, and nibPath last.
std::string document_wflow(std::string_view script, std::string_view uuid) {
  plist_t action = dict({
      {"AMAccepts", dict({{"Container", str("List")},
                          {"Optional", plist_new_bool(1)},
                          {"Types", strings({"com.apple.cocoa.string"})}})},
      {"AMActionVersion", str("2.0.3")},
      {"AMApplication", strings({"Automator"})},
      {"AMProvides", dict({{"Container", str("List")}, {"Types", strings({"com.apple.cocoa.string"})}})},
      {"ActionBundlePath", str("/System/Library/Automator/Run Shell Script.action")},
      {"ActionName", str("Run Shell Script")},
      {"ActionParameters", dict({{"COMMAND_STRING", str(script)},
                                 {"CheckedForUserDefaultShell", plist_new_bool(1)},
                                 {"inputMethod", plist_new_uint(1)},
                                 {"shell", str("/bin/bash")}})},
      {"BundleIdentifier", str("com.apple.RunShellScript")},
      {"CFBundleVersion", str("2.0.3")},
      {"CanShowSelectedItemsWhenRun", plist_new_bool(0)},
      {"CanShowWhenRun", plist_new_bool(1)},
      {"Category", strings({"AMCategoryUtilities"})},
      {"Class Name", str("RunShellScriptAction")},
      {"Keywords", strings({"Shell", "Script", "Command", "Run", "Unix"})},
      {"UUID", str(uuid)},
      {"UnlocalizedApplications", strings({"Automator"})},
      {"nibPath", str("/System/Library/Automator/Run Shell Script.action/Contents/Resources/Base.lproj/main.nib")},
  });
  // From here doc owns the action's nodes too, and frees the tree on either return.
  Node doc(dict({
      {"AMDocumentVersion", str("2")},
      {"actions", array({dict({{"action", action}})})},
      {"connectors", plist_new_dict()},
      {"workflowMetaData", dict({{"serviceInputTypeIdentifier", str("com.apple.Automator.fileSystemObject")},
                                 {"serviceOutputTypeIdentifier", str("com.apple.Automator.nothing")},
                                 {"serviceProcessesInput", plist_new_uint(0)},
                                 {"workflowTypeIdentifier", str("com.apple.Automator.servicesMenu")}})},
  }));
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(doc.get(), &xml, &length);
  // The empty result is what write_workflow reports as a writer failure.
  if (!xml) return {};
  std::string out(xml, length);
  // The buffer belongs to libplist and goes back through its own function, once the text has been
  // copied out.
  plist_to_xml_free(xml);
  return out;
}

}  // namespace velkor::services
