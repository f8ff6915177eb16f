# search engine: tests (the engine's tables through tests/search_engine/inspect.h; ICU checks the
# case folding table).
velkor_test(search_engine_test
  SOURCES search_engine/art_test.cpp search_engine/matcher_test.cpp search_engine/lru_cache_test.cpp
          search_engine/search_core_test.cpp
  DEPS velkor_search_engine PkgConfig::ICU)
