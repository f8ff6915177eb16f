/*
 * Runs the event registration, then the app one, on one table.
 */
#include "platform/plugins/plugins.h"

namespace velkor::plugins {

void register_all(PluginTable& table) {
  register_event(table);
  register_app(table);
}

}  // namespace velkor::plugins
