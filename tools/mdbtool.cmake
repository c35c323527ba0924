# mdbtool: list tables, show a schema, print rows and take long values out of a Jet 4 file.
file(GLOB _mdbtool_src CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/mdbtool/*.cpp ${CMAKE_CURRENT_LIST_DIR}/mdbtool/*.h)
add_executable(mdbtool ${_mdbtool_src})
target_link_libraries(mdbtool PRIVATE jet)
