# jet_related_bench: posts per second into a table with relationships and rules (Northwind's
# Order Details: each line needs its order and its product).
add_executable(jet_related_bench ${CMAKE_CURRENT_LIST_DIR}/jet_related_bench.cpp)
target_link_libraries(jet_related_bench PRIVATE jet)
target_compile_definitions(jet_related_bench PRIVATE PICBASE_TESTDATA="${PICBASE_TESTDATA}")
