# gtk: modules and programs
# The product. Until the window host exists it runs the core without a window.
add_executable(velkor src/main.cpp)
target_link_libraries(velkor PRIVATE velkor_core)
target_compile_options(velkor PRIVATE ${VELKOR_WARNINGS} -O2)
