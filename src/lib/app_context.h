#pragma once
// The application's built-in configuration, fixed when the program is built: identity, the
// window that opens at start, the plug-ins' settings, the default icon. Nothing here is read
// from disk at run time.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/result.h"

namespace velkor {

struct WindowConfig {
  std::string label;
  std::string title;
  std::string url;
  double width = 0;
  double height = 0;
  double min_width = 0;
  double min_height = 0;
  bool center = false;
  std::string title_bar_style;
  bool hidden_title = false;
  std::string additional_browser_args;
};

struct AppContext {
  // Package information.
  std::string name;
  std::string version;
  std::string description;
  std::string package_name;
  std::string authors;

  // Configuration.
  std::string product_name;
  std::string main_binary_name;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::string dev_url;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  std::vector<std::string> deep_link_schemes;
  std::vector<std::string> updater_endpoints;
  std::string updater_pubkey;  // base64 of a minisign public-key file
  std::string updater_install_mode;
  // Sent with every page: scripts only from our own origin, connections only to it.
  std::string content_security_policy;

  // 32 x 32 RGBA, rows top to bottom.
  std::vector<std::uint8_t> default_window_icon;

  const WindowConfig& main_window() const { return windows.front(); }
};

// Builds the context from what the build fixed. Runs once, on a thread of its own.
Result<AppContext> build_context();

// The page's policy with the control panel's origin admitted to connect-src, in its http and ws
// forms (https and wss for an https panel), so the page reaches the panel's hubs and terminal
// socket. Anything but a plain http(s) origin (a path, user info, a character that could end the
// directive) admits nothing: `policy` comes back unchanged.
std::string policy_admitting_panel(std::string_view policy, std::string_view panel_url);

}  // namespace velkor
