# picture_decode_bench: decode time per format against djpeg, gif2rgb and ImageMagick, and peak memory.
add_executable(picture_decode_bench ${CMAKE_CURRENT_LIST_DIR}/picture_decode_bench.cpp)
target_link_libraries(picture_decode_bench PRIVATE picbase_dbctrls picbase_graphics picbase_core Qt6::Gui)
