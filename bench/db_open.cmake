# db_open_bench: time to the first record of "Select * from table1" against mdb-export of the same
# table, and the memory held while moving through large long values.
add_executable(db_open_bench ${CMAKE_CURRENT_LIST_DIR}/db_open_bench.cpp)
target_link_libraries(db_open_bench PRIVATE picbase_ado)
target_compile_definitions(db_open_bench PRIVATE PICBASE_TESTDATA="${PICBASE_TESTDATA}")
