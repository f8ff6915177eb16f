# assets: modules and programs
#
# The web interface is built with npm into <build>/web-dist, compressed by asset_gen into a table
# (a .cpp, a .S that .incbin's the compressed blob, and the blob) and linked into velkor_assets.
# The core does not need it; the hosts link it.
enable_language(ASM)
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)

# The generator runs on the build machine while the program is being built.
add_library(velkor_asset_gen_lib STATIC tools/asset_gen/generate.cpp tools/asset_gen/perfect_hash.cpp)
target_include_directories(velkor_asset_gen_lib PUBLIC ${CMAKE_SOURCE_DIR}/tools/asset_gen ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(velkor_asset_gen_lib PUBLIC PkgConfig::BROTLIENC fmt::fmt)
target_compile_options(velkor_asset_gen_lib PRIVATE ${VELKOR_WARNINGS} -O2)
add_executable(velkor_asset_gen tools/asset_gen/main.cpp)
target_link_libraries(velkor_asset_gen PRIVATE velkor_asset_gen_lib)
target_compile_options(velkor_asset_gen PRIVATE ${VELKOR_WARNINGS} -O2)

# velkor_asset_table(<var> DIST <folder> NAME <c++ name> [DEPENDS ...])
# Generates the table of the files under DIST, as velkor::assets::<NAME>, and sets <var> to the
# sources to compile. Call it in the folder whose target compiles them.
function(velkor_asset_table var)
  cmake_parse_arguments(A "" "DIST;NAME" "DEPENDS" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/asset_tables)
  add_custom_command(
    OUTPUT ${out}/${A_NAME}.cpp ${out}/${A_NAME}.S ${out}/${A_NAME}.bin
    COMMAND velkor_asset_gen ${A_DIST} ${out} ${A_NAME}
    DEPENDS velkor_asset_gen ${A_DEPENDS}
    COMMENT "Compressing the interface in ${A_DIST}"
    VERBATIM)
  # The .S names the blob only by path: it must be assembled again whenever the blob changes.
  set_source_files_properties(${out}/${A_NAME}.S PROPERTIES OBJECT_DEPENDS ${out}/${A_NAME}.bin)
  set(${var} ${out}/${A_NAME}.cpp ${out}/${A_NAME}.S PARENT_SCOPE)
endfunction()

# The serving rules and the cache, over any table.
velkor_module(velkor_assets_catalog
  SOURCES src/assets/catalog.cpp src/assets/serve.cpp
  DEPS velkor_text PkgConfig::BROTLIDEC fmt::fmt)

# The built interface. npm ci runs only when node_modules is missing or older than the lock file.
set(VELKOR_WEB_DIST ${CMAKE_BINARY_DIR}/web-dist)
file(GLOB velkor_web_package CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/web/package.json)
if(velkor_web_package)
  set(VELKOR_WEB_PRESENT 1)
  find_program(VELKOR_NPM npm REQUIRED)
  file(GLOB_RECURSE velkor_web_sources CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/web/src/* ${CMAKE_SOURCE_DIR}/web/public/* ${CMAKE_SOURCE_DIR}/web/index.html
    ${CMAKE_SOURCE_DIR}/web/package.json ${CMAKE_SOURCE_DIR}/web/package-lock.json
    ${CMAKE_SOURCE_DIR}/web/vite.config.* ${CMAKE_SOURCE_DIR}/web/tsconfig*.json)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/web-dist.stamp
    COMMAND ${CMAKE_COMMAND} -DNPM=${VELKOR_NPM} -DWEB_DIR=${CMAKE_SOURCE_DIR}/web -DOUT_DIR=${VELKOR_WEB_DIST}
            -DSTAMP=${CMAKE_BINARY_DIR}/web-dist.stamp -P ${CMAKE_SOURCE_DIR}/tools/asset_gen/build_web.cmake
    DEPENDS ${velkor_web_sources} ${CMAKE_SOURCE_DIR}/tools/asset_gen/build_web.cmake
    COMMENT "Building the web interface"
    USES_TERMINAL
    VERBATIM)
  velkor_asset_table(velkor_web_table_sources DIST ${VELKOR_WEB_DIST} NAME web_table
    DEPENDS ${CMAKE_BINARY_DIR}/web-dist.stamp)
else()
  # Without the interface's sources the program still builds, with an empty interface.
  set(VELKOR_WEB_PRESENT 0)
  message(WARNING "web/package.json not found: the program is built with an empty interface")
  set(VELKOR_WEB_DIST ${CMAKE_BINARY_DIR}/web-empty)
  file(MAKE_DIRECTORY ${VELKOR_WEB_DIST})
  velkor_asset_table(velkor_web_table_sources DIST ${VELKOR_WEB_DIST} NAME web_table)
endif()

velkor_module(velkor_assets
  SOURCES src/assets/embedded.cpp ${velkor_web_table_sources}
  DEPS velkor_assets_catalog)

if(VELKOR_BENCH)
  find_package(benchmark REQUIRED)
  add_executable(velkor_assets_bench bench/assets_bench.cpp)
  set_target_properties(velkor_assets_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_link_libraries(velkor_assets_bench PRIVATE velkor_assets benchmark::benchmark)
  target_compile_options(velkor_assets_bench PRIVATE ${VELKOR_WARNINGS} -O2)
  target_compile_definitions(velkor_assets_bench PRIVATE VELKOR_WEB_DIST="${VELKOR_WEB_DIST}")
endif()
