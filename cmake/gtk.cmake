# gtk: modules and programs
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKITGTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1)

# The desktop window host: GTK windows with a WebKit view each. GTK and WebKit stay inside it.
velkor_module(velkor_gtk_host
  SOURCES src/host/gtk/main_thread.cpp src/host/gtk/gtk_windows.cpp
          src/host/gtk/dialogs.cpp src/host/gtk/desktop.cpp src/host/gtk/program.cpp
          src/host/gtk/embedded_assets.cpp src/host/gtk/menu_bar.cpp
  DEPS velkor_host velkor_assets)
target_link_libraries(velkor_gtk_host PRIVATE PkgConfig::GTK3 PkgConfig::WEBKITGTK)

# The product.
add_executable(velkor src/main.cpp)
target_link_libraries(velkor PRIVATE velkor_gtk_host)
target_compile_options(velkor PRIVATE ${VELKOR_WARNINGS} -O2)
