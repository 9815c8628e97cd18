# How the installed library is put together from its parts: the screen
# layer's objects and the renderer's objects go into one library,
# surfrender, static or shared as BUILD_SHARED_LIBS says, so that a program
# links surfrender::surfrender and nothing else of ours.

# Settings of every part that goes into the library: position-independent
# code, so that the same objects serve the shared library and a static
# archive that somebody links into a shared library of their own; and every
# symbol hidden unless a header marks it as interface (surfrender_export.h).
#
# A part's sources compile without waiting for the parts it links
# (OPTIMIZE_DEPENDENCIES: none of them generates a source), so that a
# parallel build starts them all at once; the assembled library still waits
# for the parts' objects.
function(surfrender_library_part target)
  set_target_properties(${target} PROPERTIES
    OPTIMIZE_DEPENDENCIES ON
    POSITION_INDEPENDENT_CODE ON
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include/surfrender>)
endfunction()

# What the parts link that is not built here (libpng, the window library,
# the dynamic loader): the assembled library links it itself, and an
# installed static library tells its users to link it too (install.cmake).
function(surfrender_outside_links out)
  set(links)
  foreach(part IN LISTS ARGN)
    get_target_property(parts_links ${part} LINK_LIBRARIES)
    if(NOT parts_links)
      continue()  # a part that links nothing
    endif()
    foreach(item IN LISTS parts_links)
      if(TARGET ${item})
        get_target_property(imported ${item} IMPORTED)
        if(NOT imported)
          continue()
        endif()
      endif()
      if(NOT item STREQUAL "")
        list(APPEND links ${item})
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES links)
  set(${out} ${links} PARENT_SCOPE)
endfunction()
