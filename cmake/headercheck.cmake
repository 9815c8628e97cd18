# Each public header compiled alone, as the first and only include of a
# file, with warnings a user's strict build might have turned on and made
# errors: a header that leans on an include it lacks, or warns in somebody
# else's build, fails this target.
get_property(public_headers GLOBAL PROPERTY SURFRENDER_PUBLIC_HEADERS)
set(checks)
foreach(header IN LISTS public_headers)
  get_filename_component(name ${header} NAME)
  string(MAKE_C_IDENTIFIER ${name} id)
  set(check ${PROJECT_BINARY_DIR}/headercheck/${id}.cpp)
  file(CONFIGURE OUTPUT ${check} CONTENT "#include \"${header}\"\n")
  list(APPEND checks ${check})
endforeach()
add_library(headercheck OBJECT ${checks})
target_compile_options(headercheck PRIVATE -Wall -Wextra -Wpedantic -Wconversion -Werror)
target_include_directories(headercheck PRIVATE
  $<TARGET_PROPERTY:surfrender::surfrender,INTERFACE_INCLUDE_DIRECTORIES>)
