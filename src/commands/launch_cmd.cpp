#include "commands/launch_cmd.h"

#include "bridge/command_table.h"
#include "platform/paths/paths.h"

namespace velkor::commands::launch_cmd {

Result<std::optional<std::pair<std::string, std::string>>> take_pending_open(bridge::State<PendingOpen> state) {
  return state->take();
}

Result<std::vector<std::string>> deep_link_urls() {
  // Invalid UTF-8 in an argument becomes U+FFFD rather than failing the command.
  return deep_links_in(platform::process_arguments());
}

void register_commands(bridge::CommandTable& t) {
  using bridge::keys;
  using bridge::Lane;
  t.add<&take_pending_open>("take_pending_open", Lane::Sync, keys("state"));
  t.add<&deep_link_urls>("deep_link_urls", Lane::Sync);
}

}  // namespace velkor::commands::launch_cmd
