# menu: modules
# The application menu, the Finder quick actions and the clipboard commands.
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)

velkor_module(velkor_menu SOURCES src/menu/menu.cpp src/menu/labels.cpp DEPS velkor_bridge velkor_db fmt::fmt)

velkor_module(velkor_services
  SOURCES src/services/workflow.cpp src/services/install.cpp
  DEPS velkor_platform_paths fmt::fmt)
target_link_libraries(velkor_services PRIVATE PkgConfig::PLIST)

velkor_module(velkor_commands_services_cmd SOURCES src/commands/services_cmd.cpp
  DEPS velkor_bridge velkor_services velkor_platform_paths)
velkor_module(velkor_platform_clipboard SOURCES src/platform/clipboard/clipboard.cpp src/platform/clipboard/tools.cpp
  DEPS velkor_bridge velkor_platform_png velkor_platform_process fmt::fmt)
velkor_module(velkor_commands_clipboard SOURCES src/commands/clipboard.cpp
  DEPS velkor_bridge velkor_platform_clipboard)

target_link_libraries(velkor_core PUBLIC velkor_menu velkor_services velkor_commands_services_cmd
                      velkor_commands_clipboard)
