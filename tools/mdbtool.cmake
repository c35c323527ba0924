# mdbtool: list tables, show a schema, print rows and take long values (and the pictures inside OLE
# objects) out of a Jet file. Everything but main.cpp is a library, for the tests and the fuzz target.
pkg_check_modules(GSF REQUIRED IMPORTED_TARGET GLOBAL libgsf-1)
# libgsf is loaded when a compound document is first read (see Compound.cpp), by its soname, so a
# run that never meets one does not load it: the library builds against its headers only.
find_library(PICBASE_GSF_PATH NAMES gsf-1 HINTS ${GSF_LIBRARY_DIRS})
get_filename_component(_gsf_real "${PICBASE_GSF_PATH}" REALPATH)
get_filename_component(_gsf_name "${_gsf_real}" NAME)
if(_gsf_name MATCHES "^(libgsf-1\\.so\\.([0-9]+))")
  set(PICBASE_GSF_SONAME "${CMAKE_MATCH_1}" CACHE INTERNAL "libgsf's soname")
  set(PICBASE_GSF_PACKAGE "libgsf-1-${CMAKE_MATCH_2}" CACHE INTERNAL "the package that holds it")
else()
  set(PICBASE_GSF_SONAME "libgsf-1.so" CACHE INTERNAL "libgsf's soname")
  set(PICBASE_GSF_PACKAGE "libgsf-1-114" CACHE INTERNAL "the package that holds it")
endif()
# The library holds what every command needs (the engine, no Qt); server/ holds the commands that
# talk to PostgreSQL through the ADO layer's libpq provider (upsize; rows, get and export of a
# server). `mdbtool` is built without server/, whose libraries would make every start slower, and
# hands those commands to `mdbtool-server` (the whole program), built beside it (see handoff/HandOff.h).
picbase_library(mdbtool_lib ${CMAKE_CURRENT_LIST_DIR}/mdbtool jet ${CMAKE_DL_LIBS})
target_include_directories(mdbtool_lib PUBLIC ${GSF_INCLUDE_DIRS})
target_compile_definitions(mdbtool_lib PRIVATE PICBASE_GSF_LIBRARY="${PICBASE_GSF_SONAME}")
# Object libraries, whose objects are always linked: the library's openRows calls serverRows, which
# one of them defines.
file(GLOB _server_src CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/mdbtool/server/*.cpp)
add_library(mdbtool_server_lib OBJECT ${_server_src})
target_link_libraries(mdbtool_server_lib PUBLIC mdbtool_lib picbase_ado)
add_library(mdbtool_handoff_lib OBJECT ${CMAKE_CURRENT_LIST_DIR}/mdbtool/handoff/HandOff.cpp)
target_link_libraries(mdbtool_handoff_lib PUBLIC mdbtool_lib)
add_executable(mdbtool ${CMAKE_CURRENT_LIST_DIR}/mdbtool/main.cpp)
target_link_libraries(mdbtool PRIVATE mdbtool_handoff_lib)
target_compile_definitions(mdbtool PRIVATE PICBASE_MDBTOOL_HANDOFF)
add_executable(mdbtool-server ${CMAKE_CURRENT_LIST_DIR}/mdbtool/main.cpp)
target_link_libraries(mdbtool-server PRIVATE mdbtool_server_lib)
# Building mdbtool builds the program it hands the server commands to.
add_dependencies(mdbtool mdbtool-server)
foreach(_target mdbtool mdbtool-server)
  target_compile_definitions(${_target} PRIVATE PICBASE_VERSION="${PROJECT_VERSION}")
endforeach()
set_target_properties(mdbtool_lib mdbtool_server_lib mdbtool_handoff_lib mdbtool mdbtool-server PROPERTIES AUTOMOC OFF)
