add_executable(startup_bench ${CMAKE_CURRENT_LIST_DIR}/startup_bench.cpp)
target_link_libraries(startup_bench PRIVATE Qt6::Core)
target_compile_definitions(startup_bench PRIVATE PICBASE_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
                                                 PICBASE_TESTDATA="${PICBASE_TESTDATA}")
