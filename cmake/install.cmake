# What `cmake --install` puts where: the library and its public headers under
# include/surfrender/, the programs, the scene files, the CMake package
# (surfrenderConfig.cmake, its version file and the exported target
# surfrender::surfrender) and surfrender.pc for pkg-config.
include(CMakePackageConfigHelpers)

set(SURFRENDER_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/surfrender)

# The library other programs link: surfrender, or surfrender_shared in a
# shared build (render/CMakeLists.txt), exported as surfrender::surfrender.
get_target_property(public surfrender::surfrender ALIASED_TARGET)
install(TARGETS ${public} EXPORT surfrenderTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
get_property(public_headers GLOBAL PROPERTY SURFRENDER_PUBLIC_HEADERS)
if(NOT TARGET surfrender::scenefile)
  list(FILTER public_headers EXCLUDE REGEX "/scenefile\\.hpp$")  # no reader built
endif()
install(FILES ${public_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/surfrender)

# The scene reader, surfrender::scenefile (scenefile/CMakeLists.txt), where
# it is built: an export of its own, so that the package serves a program
# without it where muparser is not installed.
if(TARGET surfrender::scenefile)
  get_target_property(scenefile surfrender::scenefile ALIASED_TARGET)
  install(TARGETS ${scenefile} EXPORT surfrenderScenefileTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# The programs, found again in a prefix of one's own: with a shared library
# they look for it beside themselves, in ../lib relative to bin.
set(programs)
foreach(program crosstubes tubedome surfrender_cmd)
  if(TARGET ${program})
    list(APPEND programs ${program})
  endif()
endforeach()
if(programs)
  file(RELATIVE_PATH bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  set_target_properties(${programs} PROPERTIES INSTALL_RPATH "$ORIGIN/${bin_to_lib}")
  install(TARGETS ${programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# The window backend, a module the screen layer loads at run time from the
# folder compiled into it; installed there, relative to the prefix when it
# lies inside it, so that `cmake --install --prefix` moves it along.
if(TARGET surfrender-window)
  file(RELATIVE_PATH module_dir ${CMAKE_INSTALL_PREFIX} ${SURFRENDER_WINDOW_MODULE_DIR})
  if(module_dir MATCHES "^\\.\\./")
    set(module_dir ${SURFRENDER_WINDOW_MODULE_DIR})
  endif()
  install(TARGETS surfrender-window LIBRARY DESTINATION ${module_dir})
endif()

file(GLOB scene_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/scenes/*.toml)
if(scene_files)
  install(FILES ${scene_files} DESTINATION ${CMAKE_INSTALL_DATADIR}/surfrender/scenes)
endif()

# What a user of a static library must link besides it: the imported targets
# of other packages (found again in the package configuration, and named in
# surfrender.pc by their pkg-config names) and plain system libraries. A
# shared library carries these itself.
set(SURFRENDER_CONFIG_PACKAGES)
set(pc_requires)
set(SURFRENDER_PC_LIBS)
get_target_property(type ${public} TYPE)
if(type STREQUAL "STATIC_LIBRARY")
  get_target_property(links ${public} LINK_LIBRARIES)
  foreach(item IN LISTS links)
    if(item MATCHES "^\\$<")
      continue()  # the library's own parts, inside the build only
    elseif(TARGET ${item})
      string(REGEX REPLACE "::.*" "" package "${item}")
      list(APPEND SURFRENDER_CONFIG_PACKAGES ${package})
      if(package STREQUAL "PNG")
        list(APPEND pc_requires libpng)
      elseif(package STREQUAL "ZLIB")
        list(APPEND pc_requires zlib)
      elseif(package STREQUAL "GIF")
        list(APPEND pc_requires libgif)
      elseif(package STREQUAL "SDL2")
        list(APPEND pc_requires sdl2)
      elseif(package STREQUAL "Threads")
        string(APPEND SURFRENDER_PC_LIBS " -pthread")
      else()
        message(FATAL_ERROR "surfrender.pc: no pkg-config name known for ${item}")
      endif()
    else()
      string(APPEND SURFRENDER_PC_LIBS " -l${item}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES SURFRENDER_CONFIG_PACKAGES)
endif()

# The reader's own (muparser, toml++ where it is a library): what a static
# reader's users link, found again by the package and required by its .pc;
# a shared reader carries them, and its .pc names them for static linking
# only.
set(SURFRENDER_SCENEFILE_PACKAGES)
set(SURFRENDER_PC_SCENEFILE_REQUIRES "Requires: surfrender")
if(TARGET surfrender::scenefile)
  get_target_property(links ${scenefile} LINK_LIBRARIES)
  set(pc_scenefile)
  foreach(item IN LISTS links)
    # Another package's imported target (found in scenefile/, not seen
    # here) by its package's name: muparser.pc, tomlplusplus.pc too.
    if(item MATCHES "^([A-Za-z0-9_]+)::" AND NOT TARGET ${item})
      list(APPEND SURFRENDER_SCENEFILE_PACKAGES ${CMAKE_MATCH_1})
      list(APPEND pc_scenefile ${CMAKE_MATCH_1})
    endif()
  endforeach()
  list(JOIN pc_scenefile " " pc_scenefile)
  get_target_property(type ${scenefile} TYPE)
  if(type STREQUAL "STATIC_LIBRARY")
    string(APPEND SURFRENDER_PC_SCENEFILE_REQUIRES " ${pc_scenefile}")
  elseif(pc_scenefile)
    string(APPEND SURFRENDER_PC_SCENEFILE_REQUIRES "\nRequires.private: ${pc_scenefile}")
  endif()
endif()

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/surfrenderConfig.cmake.in
  ${PROJECT_BINARY_DIR}/surfrenderConfig.cmake
  INSTALL_DESTINATION ${SURFRENDER_CMAKE_DIR})
# 1.x serves any program written for 1.0 or later.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/surfrenderConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(EXPORT surfrenderTargets NAMESPACE surfrender:: DESTINATION ${SURFRENDER_CMAKE_DIR})
if(TARGET surfrender::scenefile)
  install(EXPORT surfrenderScenefileTargets NAMESPACE surfrender::
          DESTINATION ${SURFRENDER_CMAKE_DIR})
endif()
install(FILES ${PROJECT_BINARY_DIR}/surfrenderConfig.cmake
              ${PROJECT_BINARY_DIR}/surfrenderConfigVersion.cmake
        DESTINATION ${SURFRENDER_CMAKE_DIR})

# surfrender.pc finds its prefix from where it lies, so that an install with
# `cmake --install --prefix` elsewhere is found as well.
set(SURFRENDER_PC_REQUIRES)
if(pc_requires)
  list(JOIN pc_requires " " pc_requires)
  set(SURFRENDER_PC_REQUIRES "Requires: ${pc_requires}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(SURFRENDER_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(SURFRENDER_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(SURFRENDER_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH pc_to_prefix /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
  set(SURFRENDER_PC_PREFIX "\${pcfiledir}/${pc_to_prefix}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/surfrender.pc.in ${PROJECT_BINARY_DIR}/surfrender.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/surfrender.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(TARGET surfrender::scenefile)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/surfrender-scenefile.pc.in
                 ${PROJECT_BINARY_DIR}/surfrender-scenefile.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/surfrender-scenefile.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()
