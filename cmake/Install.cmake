# The engine's root folder as "cmake --install" lays it out: the programs (installed by their
# own folders) and probe libraries in Program, and the empty folders the engine and the
# Manager application exchange files in. Folders that carry requests (Sys/Not) or the
# configuration database are closed to other users.

# One empty source folder per name; each is installed on its own, so that a folder that
# exists already keeps its files and every folder gets its own mode.
set(_tw_empty_dir ${CMAKE_BINARY_DIR}/install-empty)

set(_tw_open_dir OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)
set(_tw_closed_dir OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)

function(_tw_install_empty_dir folder)
  cmake_parse_arguments(ARG "CLOSED" "" "" ${ARGN})
  get_filename_component(parent "${folder}" DIRECTORY)
  get_filename_component(name "${folder}" NAME)
  file(MAKE_DIRECTORY "${_tw_empty_dir}/${name}")
  if(ARG_CLOSED)
    set(mode ${_tw_closed_dir})
  else()
    set(mode ${_tw_open_dir})
  endif()
  if(NOT parent)
    set(parent ".")
  endif()
  install(DIRECTORY "${_tw_empty_dir}/${name}" DESTINATION "${parent}"
          DIRECTORY_PERMISSIONS ${mode})
endfunction()

foreach(folder Program Logs Sys Sys/Res Sys/Act Sys/Ctrl Sys/tmp Sys/Tpl Sys/Tpl/Web Sys/Os
        web scripts "Report Definitions")
  _tw_install_empty_dir("${folder}")
endforeach()
_tw_install_empty_dir(Configuration CLOSED)
_tw_install_empty_dir(Sys/Not CLOSED)
