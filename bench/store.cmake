# store_bench: storing a 20 MiB picture by the window's double-click command, against decoding it
# plus `dd conv=fsync` of the same bytes, and the command's peak memory above the baseline.
add_executable(store_bench ${CMAKE_CURRENT_LIST_DIR}/store_bench.cpp)
target_link_libraries(store_bench PRIVATE picbase_app picbase_resources)
