# picture_decode: the stored-picture decoder over arbitrary bytes. Run it with the leak suppressions
# for the font caches Qt keeps, seeded with picture files of every format, for example:
#   LSAN_OPTIONS=suppressions=fuzz/picture_decode_lsan.supp build/bin/picture_decode \
#     -rss_limit_mb=4096 -max_len=65536 CORPUS SEEDS
add_executable(picture_decode ${CMAKE_CURRENT_LIST_DIR}/picture_decode.cpp)
target_link_libraries(picture_decode PRIVATE picbase_dbctrls picbase_graphics picbase_core Qt6::Gui)
target_link_options(picture_decode PRIVATE -fsanitize=fuzzer)
