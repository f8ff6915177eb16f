/*
 * Fills the application's configuration from compile-time constants and widens its page policy for
 * a control panel. build_context draws the icon pixel by pixel, then checks the result before
 * handing it out. policy_admitting_panel works on text alone and looks for the exact connect-src
 * wording that build_context wrote, so the two must change together.
 */
#include "lib/app_context.h"

#include <algorithm>
#include <cmath>

#ifndef VELKOR_VERSION
#define VELKOR_VERSION "0.0.0"
#endif
#ifndef VELKOR_UPDATER_ENDPOINT
#define VELKOR_UPDATER_ENDPOINT "https://updates.velkor.dev/feed/desktop/tarnix/latest.json"
#endif
#ifndef VELKOR_UPDATER_PUBKEY
#define VELKOR_UPDATER_PUBKEY ""
#endif

namespace velkor {

namespace {

// The window icon: an indigo rounded square with a light chevron, drawn at build time.
std::vector<std::uint8_t> draw_icon() {
  constexpr int kSize = 32;
  // Zero-filled, so pixels skipped below stay fully transparent.
  std::vector<std::uint8_t> px(kSize * kSize * 4, 0);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      // How far the pixel lies outside the 6 to 25 band on each axis; both are above zero only
      // near a corner, which rounds it with radius 6. Pixel (1, 1) gives hypot(5, 5), about 7.07,
      // and stays clear, while (2, 2) gives about 5.66 and is painted.
      double dx = std::max({0.0, 6.0 - x, x - 25.0});
      double dy = std::max({0.0, 6.0 - y, y - 25.0});
      bool inside = std::hypot(dx, dy) <= 6.0;
      auto* p = &px[(y * kSize + x) * 4];
      if (!inside) continue;
      // Two diagonal strokes meet at the left on row 16, where x is 9 or 10, and spread to the
      // right: row 12 paints x from 12 to 14. The second term adds a short bar at the lower right.
      bool chevron = (std::abs((x - 9) - std::abs(y - 16)) <= 1 && x >= 9 && x <= 17) ||
                     (y >= 21 && y <= 22 && x >= 17 && x <= 23);
      p[0] = chevron ? 0xF5 : 0x63;
      p[1] = chevron ? 0xF5 : 0x66;
      p[2] = chevron ? 0xFF : 0xF1;
      p[3] = 0xFF;
    }
  }
  return px;
}

}  // namespace

Result<AppContext> build_context() {
  AppContext c;
  c.name = "Tarnix";
  c.version = VELKOR_VERSION;
  c.description = "Cross-platform terminal, workspace manager & developer hub";
  c.package_name = "velkor";
  c.authors = "The Velkor developers";

  c.product_name = "Tarnix";
  c.main_binary_name = "Tarnix";
  c.identifier = "dev.velkor.tarnix";
  // The first window pushed is the one main_window() returns. Designated initializers must follow
  // the order of the fields in WindowConfig.
  c.windows.push_back(WindowConfig{
      .label = "main",
      .title = "Tarnix",
      .url = "index.html",
      .width = 1280,
      .height = 800,
      .min_width = 800,
      .min_height = 600,
      .center = true,
      .title_bar_style = "Overlay",
      .hidden_title = true,
      .additional_browser_args =
          "--disable-background-timer-throttling --disable-backgrounding-occluded-windows "
          "--disable-renderer-backgrounding --disable-features=CalculateNativeWinOcclusion,IntensiveWakeUpThrottling",
  });
  c.dev_url = "http://localhost:5173/";
  c.frontend_dist = "../dist";
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                    "icons/icon.png",  "icons/icon.ico",    "icons/icon.icns"};
  c.deep_link_schemes = {"tarnix"};
  c.updater_endpoints = {VELKOR_UPDATER_ENDPOINT};
  c.updater_pubkey = VELKOR_UPDATER_PUBKEY;
  c.updater_install_mode = "passive";
  // Keep "connect-src 'self'" spelled exactly so: with other spacing or quoting,
  // policy_admitting_panel finds no place to insert and the panel stays blocked.
  c.content_security_policy =
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
      "font-src 'self' data:; connect-src 'self'; worker-src 'self' blob:; object-src 'none'; base-uri 'self'; "
      "frame-ancestors 'none'";
  c.default_window_icon = draw_icon();
  // main_window() calls front(), which is undefined on an empty vector. The size, 4096 bytes,
  // repeats kSize from draw_icon and must follow it.
  if (c.windows.empty() || c.default_window_icon.size() != 32 * 32 * 4) {
    return fail("the built-in configuration is incomplete");
  }
  return c;
}

namespace {

// Enough for host names, ports and bracketed IPv6 addresses. A space or semicolon would start
// another source or directive, and "@" would bring in user info.
bool origin_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == ':' || c == '[' || c == ']';
}

}  // namespace

std::string policy_admitting_panel(std::string_view policy, std::string_view panel_url) {
  std::string_view url = panel_url;
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  bool tls = false;
  // The match is case-sensitive, and the lengths removed, 8 and 7, are those of the two prefixes.
  if (url.starts_with("https://")) {
    tls = true;
    url.remove_prefix(8);
  } else if (url.starts_with("http://")) {
    url.remove_prefix(7);
  } else {
    return std::string(policy);
  }
  // The hubs live under the panel's base URL: only its origin goes into the policy.
  if (auto slash = url.find('/'); slash != std::string_view::npos) url = url.substr(0, slash);
  if (url.empty() || !std::all_of(url.begin(), url.end(), origin_char)) return std::string(policy);
  std::string sources = std::string(tls ? "https://" : "http://") + std::string(url) + " " +
                        (tls ? "wss://" : "ws://") + std::string(url);
  std::string out(policy);
  constexpr std::string_view kDirective = "connect-src 'self'";
  auto at = out.find(kDirective);
  if (at == std::string::npos) return out;
  // Goes right after 'self', before the semicolon that closes the directive. An https panel at
  // host:8443/base adds host:8443 twice, once as https and once as wss.
  out.insert(at + kDirective.size(), " " + sources);
  return out;
}

}  // namespace velkor
