/*
 * Fills one table by handing it to each plug-in group's register function in turn, events first
 * and the updater last.
 */
#include "host/plugins/plugins.h"

namespace velkor::plugins {

void register_all(PluginTable& table) {
  register_event(table);
  register_app(table);
  register_window(table);
  register_webview(table);
  register_path(table);
  register_clipboard(table);
  register_dialog(table);
  register_fs(table);
  register_opener(table);
  register_process(table);
  register_updater(table);
}

}  // namespace velkor::plugins
