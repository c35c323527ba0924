# text_key_bench: text index keys per second for typical values of each collation.
add_executable(text_key_bench ${CMAKE_CURRENT_LIST_DIR}/text_key_bench.cpp)
target_link_libraries(text_key_bench PRIVATE jet)
