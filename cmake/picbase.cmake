# Helpers shared by every layer. Each layer is one library made of the sources in its folder
# (globbed, so adding a file needs no CMake edit), with its own test executable.

# picbase_library(NAME DIR [DEPS ...]): library NAME from DIR/*.cpp, public include root at the
# project's top, so headers are included as "jet/Database.h", "platform/core/Stream.h".
function(picbase_library name dir)
  file(GLOB _src CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h ${dir}/*.qrc)
  list(FILTER _src EXCLUDE REGEX "/main\\.cpp$")
  set(_cpp ${_src})
  list(FILTER _cpp INCLUDE REGEX "\\.cpp$")
  if(_cpp)
    add_library(${name} STATIC ${_src})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARGN})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()

# picbase_tests(NAME DIR [LIBS ...]): one GoogleTest executable from DIR/*_test.cpp, registered
# with CTest. Tests run with the offscreen Qt platform and know where the shared test files are.
function(picbase_tests name dir)
  file(GLOB _src CONFIGURE_DEPENDS ${dir}/*_test.cpp ${dir}/*_support.cpp ${dir}/*_support.h)
  if(NOT _src)
    return()
  endif()
  add_executable(${name} ${_src})
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE
    PICBASE_TESTDATA="${PICBASE_TESTDATA}"
    PICBASE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    PICBASE_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  gtest_discover_tests(${name}
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
    DISCOVERY_TIMEOUT 60)
endfunction()
