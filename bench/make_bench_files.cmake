# make_bench_files: the benchmark databases (1k and 100k small rows, 100 values of 1 MiB), made
# anew by bench/make-bench-files.sh.
add_executable(make_bench_files ${CMAKE_CURRENT_LIST_DIR}/make_bench_files.cpp)
target_link_libraries(make_bench_files PRIVATE jet)
