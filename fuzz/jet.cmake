# Fuzz target for the Jet reader (built only with -DPICBASE_FUZZ=ON and clang):
#   jet_open_fuzz CORPUS_DIR SEED_DIR -max_len=400000
# Seed it with copies of the Jet 4 test files (see docs/format/jet4.md).
add_executable(jet_open_fuzz ${CMAKE_CURRENT_LIST_DIR}/jet_open_fuzz.cpp)
target_link_libraries(jet_open_fuzz PRIVATE jet)
target_link_options(jet_open_fuzz PRIVATE -fsanitize=fuzzer)
