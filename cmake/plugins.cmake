# plugins: modules and programs
find_package(CURL REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)

# Self-update: the feed, minisign verification, the replacement of the executable.
velkor_module(velkor_platform_updater
  SOURCES src/platform/updater/feed.cpp src/platform/updater/http.cpp src/platform/updater/install.cpp
          src/platform/updater/minisign.cpp src/platform/updater/version.cpp
  DEPS CURL::libcurl PkgConfig::SODIUM nlohmann_json::nlohmann_json fmt::fmt velkor_platform_files)

# The plug-in commands the interface uses, beside the capability check and the event plug-in.
target_sources(velkor_host PRIVATE
  src/host/plugins/window_webview.cpp src/host/plugins/path.cpp
  src/host/plugins/clipboard_dialog.cpp src/host/plugins/fs.cpp src/host/plugins/opener.cpp
  src/host/plugins/process_updater.cpp)
target_link_libraries(velkor_host PUBLIC velkor_platform_updater)
