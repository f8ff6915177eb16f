/*
 * Answers two requests about the Finder quick actions: a status worked out afresh from the home
 * folder, the platform check and the bundles on disk, and an install whose exceptions come back as
 * error results.
 */
#include "commands/services_cmd.h"

#include <exception>

#include <fmt/format.h>

#include "bridge/command_table.h"
#include "platform/paths/paths.h"
#include "services/services.h"

namespace velkor::commands::services_cmd {

void to_json(Json& j, const ServicesStatus& s) {
  j = Json{{"installed", s.installed},
           {"version", nullptr},
           {"expected_version", s.expected_version},
           {"update_available", s.update_available}};
  if (s.version) j["version"] = *s.version;
}

Result<ServicesStatus> services_status() {
  if (!platform::home_dir()) return fail("No home directory");
  ServicesStatus s;
  s.expected_version = std::string(services::kWorkflowVersion);
  // Bundles lying in a folder that nothing reads are not installed quick actions.
  auto dir = services::services_dir();
  // This early answer still carries expected_version; installed and update_available stay false
  // and version stays empty.
  if (!services::install_supported() || !dir) return s;
  s.installed = services::bundles_present(*dir);
  if (s.installed) s.version = services::bundle_version(*dir, services::workflows().front().name);
  // Any difference counts, older or newer alike. A bundle without a readable version is reported
  // as installed but never as having an update.
  s.update_available = s.installed && s.version && *s.version != services::kWorkflowVersion;
  return s;
}

Result<bool> services_install() {
  if (!services::install_supported()) return fail(kNotSupported);
  // The bridge already runs this command on the blocking pool.
  try {
    services::ensure_services();
  } catch (const std::exception& e) {
    return fail(fmt::format("Install task failed: {}", e.what()));
  }
  return true;
}

void register_commands(bridge::CommandTable& t) {
  using bridge::Lane;
  t.add<&services_status>("services_status", Lane::Sync);
  t.add<&services_install>("services_install", Lane::Async);
}

}  // namespace velkor::commands::services_cmd
