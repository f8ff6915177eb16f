# plugins: tests
velkor_test(platform_updater_test
  SOURCES platform/updater_test.cpp platform/updater_http_server.cpp
  DEPS velkor_platform_updater Boost::headers)
velkor_test(platform_plugins_test SOURCES platform/plugins_test.cpp DEPS velkor_host)
