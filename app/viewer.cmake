# The viewer: the scene's window, turned, zoomed and saved with the keys.
find_package(Threads REQUIRED)
add_library(viewer STATIC
  ${CMAKE_CURRENT_LIST_DIR}/viewer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/viewstate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/renderworker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/turntable.cpp
)
target_include_directories(viewer PUBLIC ${CMAKE_CURRENT_LIST_DIR})
# Its sources compile without waiting for the libraries it links.
set_target_properties(viewer PROPERTIES OPTIMIZE_DEPENDENCIES ON)
# The numbers of the saved commands are written as the scene reader reads them.
target_link_libraries(viewer PRIVATE surfscene)
target_link_libraries(viewer PUBLIC surfrender Threads::Threads)
