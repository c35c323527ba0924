# picdecode: decodes one picture file the way a stored picture value is decoded.
add_executable(picdecode ${CMAKE_CURRENT_LIST_DIR}/picdecode.cpp)
target_link_libraries(picdecode PRIVATE picbase_dbctrls picbase_graphics picbase_core Qt6::Gui)
target_compile_definitions(picdecode PRIVATE PICBASE_VERSION="${PROJECT_VERSION}")
