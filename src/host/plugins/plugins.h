#pragma once
// Plug-in commands: the platform operations a page may call as "plugin:<plug-in>|<command>",
// each admitted by the capability check first.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "bridge/json.h"
#include "bridge/result.h"

namespace velkor::host {
class Page;
class PageHub;
}  // namespace velkor::host

namespace velkor::plugins {

struct PluginCall {
  std::shared_ptr<host::Page> page;  // the caller
  host::PageHub& hub;
  Json args;
};

using PluginReply = std::function<void(Result<Json>)>;
// A handler answers exactly once, at once or later from another thread.
using PluginHandler = std::function<void(PluginCall, PluginReply)>;

class PluginTable {
 public:
  void add(std::string full_name, PluginHandler handler) { handlers_[std::move(full_name)] = std::move(handler); }
  const PluginHandler* find(std::string_view full_name) const {
    auto it = handlers_.find(std::string(full_name));
    return it == handlers_.end() ? nullptr : &it->second;
  }

 private:
  std::unordered_map<std::string, PluginHandler> handlers_;
};

// "Command {} not allowed by ACL".
std::string not_allowed(std::string_view full_name);

// The windows of the capability: "main" and every label matching "velkor-*".
bool window_in_capability(std::string_view label);

// Whether `label` may call `full_name` with `args`: the window, the command and its scope.
bool allowed(std::string_view label, std::string_view full_name, const Json& args);

// Every implemented plug-in command.
void register_all(PluginTable& table);

// Each plug-in's own commands. Window and clipboard commands call the WindowHost on the thread
// that delivered the page's message; dialogs and other blocking work (files, downloads, child
// processes) run on the application's blocking pool.
void register_event(PluginTable& table);
void register_app(PluginTable& table);
void register_window(PluginTable& table);
void register_webview(PluginTable& table);
void register_path(PluginTable& table);
void register_clipboard(PluginTable& table);
void register_dialog(PluginTable& table);
void register_fs(PluginTable& table);
void register_opener(PluginTable& table);
void register_process(PluginTable& table);
void register_updater(PluginTable& table);

// The update feed and public key (base64 of a minisign public-key file) the updater plug-in uses
// in place of the built-in ones; plain http is then allowed, to 127.0.0.1 only. The test host
// sets it for a feed of the test's own; the product never does.
struct UpdateFeed {
  std::string endpoint;
  std::string pubkey;
};
void use_update_feed(UpdateFeed feed);

}  // namespace velkor::plugins
