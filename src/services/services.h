#pragma once
// Finder quick actions: "New Velkor Tab Here" and "New Velkor Window Here", two Automator service
// bundles in ~/Library/Services that hand the chosen folder to the application. The bundles are
// generated here on every platform; putting them to use is a macOS step, and where the Finder does
// not exist nothing is installed.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velkor::services {

// The bundles' own version, the same for both; not the application's version.
inline constexpr std::string_view kWorkflowVersion = "0.2.0";
// The application's bundle identifier; each workflow's identifier is this, ".", its suffix.
inline constexpr std::string_view kBundleIdentifier = "dev.velkor.tarnix";

enum class Kind { Tab, Window };

struct Workflow {
  std::string_view name;
  Kind kind;
  std::string_view option;  // the start option when no application process runs
  std::string_view suffix;
  std::string_view id;
};

// Tab first, then window.
std::span<const Workflow> workflows();

// Whether quick actions can be installed on this platform (the Finder is macOS's).
bool install_supported();

// home/Library/Services; none without a home folder.
std::optional<std::filesystem::path> services_dir();

// The workflow's action id: the same at every installation.
std::string action_uuid(std::string_view workflow_id);
// The shell script the workflow runs with the chosen items as its arguments.
std::string script_text(Kind kind, std::string_view option);
// Contents/Info.plist of one bundle.
std::string info_plist(std::string_view identifier, std::string_view name, std::string_view version);
// Contents/Resources/document.wflow: an XML property list. Empty when the writer fails.
std::string document_wflow(std::string_view script, std::string_view uuid);

// Writes {name}.workflow under `dir`. Failures are ignored, except the document's, which is
// reported on standard error.
void write_workflow(const std::filesystem::path& dir, const Workflow& workflow);

// CFBundleShortVersionString of {name}.workflow/Contents/Info.plist under `dir`, when the file
// reads as a property list (any format) with a dictionary on top and that value is a string.
std::optional<std::string> bundle_version(const std::filesystem::path& dir, std::string_view name);

// Both {name}.workflow entries exist under `dir`.
bool bundles_present(const std::filesystem::path& dir);

// Rewrites every workflow under `dir` whose bundle is not at kWorkflowVersion, removing its
// older ".service" and ".workflow" first. Runs one at a time per process.
void update_workflows(const std::filesystem::path& dir);

// Installs or updates both quick actions where the platform has them; reports nothing. Where
// install_supported() is false it does nothing at all: no file is written.
void ensure_services();

}  // namespace velkor::services
