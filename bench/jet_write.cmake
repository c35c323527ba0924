# jet_write_bench: durable posts of large and small long values into a new database.
add_executable(jet_write_bench ${CMAKE_CURRENT_LIST_DIR}/jet_write_bench.cpp)
target_link_libraries(jet_write_bench PRIVATE jet)
