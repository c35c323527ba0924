# The random-input soak of the program under Xvfb and openbox (tools/soak/soak.py). CTest runs a
# short seed set; the long run is a documented command (see the script's help and docs/testing).
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND AND PICBASE_TESTS)
  add_test(NAME soak.short
    COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/soak/soak.py
      --bin ${CMAKE_BINARY_DIR}/bin --seeds 1 2 --events 60)
  set_tests_properties(soak.short PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 900)
endif()
# A window that drags a file onto the program, for the soak's drops and the program tests.
add_executable(picbase-dragsource ${CMAKE_CURRENT_LIST_DIR}/soak/dragsource.cpp)
target_link_libraries(picbase-dragsource PRIVATE Qt6::Widgets)
