# Fuzz target for text index keys (built only with -DPICBASE_FUZZ=ON and clang):
#   text_key_fuzz CORPUS_DIR -max_len=2048
add_executable(text_key_fuzz ${CMAKE_CURRENT_LIST_DIR}/text_key_fuzz.cpp)
target_link_libraries(text_key_fuzz PRIVATE jet)
target_link_options(text_key_fuzz PRIVATE -fsanitize=fuzzer)
