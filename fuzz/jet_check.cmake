# Fuzz target for the index walker and key encoders through the consistency check (built only
# with -DPICBASE_FUZZ=ON and clang):
#   jet_check_fuzz CORPUS_DIR SEED_DIR -max_len=400000
# Seed it with copies of the small Jet 4 test files (jackcess/*.mdb).
add_executable(jet_check_fuzz ${CMAKE_CURRENT_LIST_DIR}/jet_check_fuzz.cpp)
target_link_libraries(jet_check_fuzz PRIVATE jet)
target_link_options(jet_check_fuzz PRIVATE -fsanitize=fuzzer)
