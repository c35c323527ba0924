# picdemo: writes the demo database's pictures (scripts/make-demo-db.sh puts them into db2.mdb).
add_executable(picdemo ${CMAKE_CURRENT_LIST_DIR}/demo/main.cpp ${CMAKE_CURRENT_LIST_DIR}/demo/DemoPictures.cpp
                       ${CMAKE_CURRENT_LIST_DIR}/demo/DemoPictures.h)
target_include_directories(picdemo PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(picdemo PRIVATE Qt6::Gui JPEG::JPEG GIF::GIF)
