# kinlume_host_headers(<target> <folder> [<folder>...]): for a cross-build,
# the header-only libraries that Debian installs for the host only (CLI11,
# nlohmann/json, Boost): an interface target whose include folder holds
# links to just those folders of /usr/include. The whole /usr/include is
# never put on the path: its C library headers are the host's, not the
# target's.
function(kinlume_host_headers target)
  if(TARGET ${target})
    return()
  endif()
  set(host_include /usr/include)
  string(MAKE_C_IDENTIFIER ${target} name)
  set(folder ${PROJECT_BINARY_DIR}/host-headers/${name})
  foreach(library ${ARGN})
    if(NOT EXISTS ${host_include}/${library})
      message(FATAL_ERROR "${target}: ${host_include}/${library} not found (install its Debian package)")
    endif()
    if(NOT EXISTS ${folder}/${library})
      get_filename_component(parent ${folder}/${library} DIRECTORY)
      file(MAKE_DIRECTORY ${parent})
      file(CREATE_LINK ${host_include}/${library} ${folder}/${library} SYMBOLIC)
    endif()
  endforeach()
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${folder})
endfunction()
