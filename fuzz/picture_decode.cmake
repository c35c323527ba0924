# picture_decode: the stored-picture decoder over arbitrary bytes.
add_executable(picture_decode ${CMAKE_CURRENT_LIST_DIR}/picture_decode.cpp)
target_link_libraries(picture_decode PRIVATE picbase_dbctrls picbase_graphics picbase_core Qt6::Gui)
target_link_options(picture_decode PRIVATE -fsanitize=fuzzer)
