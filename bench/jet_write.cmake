# jet_write_bench: durable posts of large and small long values into a new database.
add_executable(jet_write_bench ${CMAKE_CURRENT_LIST_DIR}/jet_write_bench.cpp)
target_link_libraries(jet_write_bench PRIVATE jet)
# jet_write_growth_bench: durable inserts into tables of 1,000 and 100,000 rows, as a ratio.
add_executable(jet_write_growth_bench ${CMAKE_CURRENT_LIST_DIR}/jet_write_growth_bench.cpp)
target_link_libraries(jet_write_growth_bench PRIVATE jet)
target_compile_definitions(jet_write_growth_bench PRIVATE PICBASE_TESTDATA="${PICBASE_TESTDATA}")
