# search engine: the path search engine the file-name index feeds.
velkor_module(velkor_search_engine
  SOURCES src/search_engine/search_core.cpp src/search_engine/art_v5.cpp src/search_engine/fast_fuzzy_v2.cpp
  DEPS velkor_text Boost::headers)

