# plugins: modules and programs
find_package(CURL REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)

# Self-update: the feed, minisign verification, the replacement of the executable.
velkor_module(velkor_platform_updater
  SOURCES src/platform/updater/feed.cpp src/platform/updater/http.cpp src/platform/updater/install.cpp
          src/platform/updater/minisign.cpp src/platform/updater/version.cpp
  DEPS CURL::libcurl PkgConfig::SODIUM nlohmann_json::nlohmann_json fmt::fmt velkor_platform_files)

# The plug-in commands the interface uses, beside the capability check and the event plug-in.
target_sources(velkor_platform_host PRIVATE
  src/platform/plugins/window_webview.cpp src/platform/plugins/path.cpp
  src/platform/plugins/clipboard_dialog.cpp src/platform/plugins/fs.cpp src/platform/plugins/opener.cpp
  src/platform/plugins/process_updater.cpp)
target_link_libraries(velkor_platform_host PUBLIC velkor_platform_updater)
