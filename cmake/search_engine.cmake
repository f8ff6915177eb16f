# search engine: the path search engine the file-name index feeds.
velkor_module(velkor_search_engine
  SOURCES src/search_engine/search_core.cpp src/search_engine/art_v5.cpp src/search_engine/fast_fuzzy_v2.cpp
  DEPS velkor_text Boost::headers)

# Memory per path and feeding time of the engine with 10^6 generated paths, against the plain
# list of the same paths that the file-name index keeps.
if(VELKOR_BENCH)
  add_executable(velkor_search_engine_bench ${CMAKE_SOURCE_DIR}/bench/search_engine_bench.cpp
                 ${CMAKE_SOURCE_DIR}/tests/support/proc.cpp)
  target_include_directories(velkor_search_engine_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(velkor_search_engine_bench PRIVATE velkor_search_engine)
  target_compile_options(velkor_search_engine_bench PRIVATE ${VELKOR_WARNINGS} -O2)
  set_target_properties(velkor_search_engine_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
