# mdbtool: list tables, show a schema, print rows and take long values (and the pictures inside OLE
# objects) out of a Jet file. Everything but main.cpp is a library, for the tests and the fuzz target.
pkg_check_modules(GSF REQUIRED IMPORTED_TARGET libgsf-1)
picbase_library(mdbtool_lib ${CMAKE_CURRENT_LIST_DIR}/mdbtool jet PkgConfig::GSF)
add_executable(mdbtool ${CMAKE_CURRENT_LIST_DIR}/mdbtool/main.cpp)
target_link_libraries(mdbtool PRIVATE mdbtool_lib)
target_compile_definitions(mdbtool PRIVATE PICBASE_VERSION="${PROJECT_VERSION}")
set_target_properties(mdbtool_lib mdbtool PROPERTIES AUTOMOC OFF)
