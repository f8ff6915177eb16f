# tools: modules
find_package(CURL REQUIRED)

# Where the programs the core starts are found, and the PATH its agent processes get.
velkor_module(velkor_bin_resolver
  SOURCES src/bin_resolver/bin_resolver.cpp src/bin_resolver/user_path.cpp
  DEPS velkor_platform_paths velkor_text)

# `cli_capabilities`, from the agent catalogue.
velkor_module(velkor_commands_engine_bin
  SOURCES src/commands/engine_bin.cpp
  DEPS velkor_bridge velkor_agents velkor_text)

# HTTP over libcurl: the requests of one transfer thread, and the multipart form post.
velkor_module(velkor_http
  SOURCES src/http/client.cpp src/http/transfers.cpp src/http/form_post.cpp
  DEPS velkor_bridge velkor_platform_paths velkor_text CURL::libcurl fmt::fmt)

velkor_module(velkor_commands_http_client SOURCES src/commands/http_client.cpp DEPS velkor_bridge velkor_http)

target_link_libraries(velkor_core PUBLIC velkor_bin_resolver velkor_commands_engine_bin velkor_commands_http_client)
