# jet_read_bench: reads every "ris" value of the benchmark files and compares the time with
# `cat FILE > /dev/null` and `mdb-json FILE table1` measured in the same run.
add_executable(jet_read_bench ${CMAKE_CURRENT_LIST_DIR}/jet_read_bench.cpp)
target_link_libraries(jet_read_bench PRIVATE jet)
target_compile_definitions(jet_read_bench PRIVATE PICBASE_TESTDATA="${PICBASE_TESTDATA}")
