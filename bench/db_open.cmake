# db_open_bench: how the first record, the last, a walk through every record and the memory they
# hold scale with the rows of table1 (two files compared in ratios; each walk against mdb-export).
add_executable(db_open_bench ${CMAKE_CURRENT_LIST_DIR}/db_open_bench.cpp)
target_link_libraries(db_open_bench PRIVATE picbase_ado)
target_compile_definitions(db_open_bench PRIVATE PICBASE_TESTDATA="${PICBASE_TESTDATA}")
