# ole_unwrap_fuzz: the OLE object unwrapper of mdbtool export/get --unwrap. Seed it with one object
# of each kind, and with Northwind's pictures as Access stored them, for example:
#   build-fuzz/bin/ole_unwrap_seeds SEEDS
#   for i in 0 1 2 3; do build/bin/mdbtool get NORTHWIND.mdb Categories Picture $i > SEEDS/nw$i; done
#   build-fuzz/bin/ole_unwrap_fuzz -max_len=65536 -max_total_time=600 CORPUS SEEDS
add_executable(ole_unwrap_fuzz ${CMAKE_CURRENT_LIST_DIR}/ole_unwrap_fuzz.cpp)
target_link_libraries(ole_unwrap_fuzz PRIVATE mdbtool_lib)
target_link_options(ole_unwrap_fuzz PRIVATE -fsanitize=fuzzer)
add_executable(ole_unwrap_seeds ${CMAKE_CURRENT_LIST_DIR}/ole_unwrap_seeds.cpp
                                ${PROJECT_SOURCE_DIR}/tests/tools/OleFixtures_support.cpp)
target_include_directories(ole_unwrap_seeds PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests/tools)
target_link_libraries(ole_unwrap_seeds PRIVATE mdbtool_lib)
