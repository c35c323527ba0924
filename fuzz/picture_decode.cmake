# picture_decode: the stored-picture decoder over arbitrary bytes. Run it with the leak suppressions
# for the font caches Qt keeps, seeded with picture files of every format, for example:
#   LSAN_OPTIONS=suppressions=fuzz/picture_decode_lsan.supp build/bin/picture_decode \
#     -rss_limit_mb=4096 -max_len=65536 CORPUS SEEDS
add_executable(picture_decode ${CMAKE_CURRENT_LIST_DIR}/picture_decode.cpp)
target_link_libraries(picture_decode PRIVATE picbase_dbctrls picbase_graphics picbase_core Qt6::Gui)
target_link_options(picture_decode PRIVATE -fsanitize=fuzzer)
# picture_seeds SEED_DIR: small pictures of every format and variant the decoder reads, made here.
add_executable(picture_seeds ${CMAKE_CURRENT_LIST_DIR}/picture_seeds.cpp ${PROJECT_SOURCE_DIR}/tools/demo/DemoPictures.cpp)
target_include_directories(picture_seeds PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(picture_seeds PRIVATE Qt6::Gui JPEG::JPEG GIF::GIF)
