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

# As root, the desktop users' group gets read access to the configuration and the statistics
# (scripts/setup-host.sh). Demonstration and test installs set TARROWIND_NO_HOST_SETUP=1 and
# leave the machine's groups alone.
install(CODE "
  execute_process(COMMAND id -u OUTPUT_VARIABLE _tw_uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(_tw_uid STREQUAL \"0\" AND NOT \"\$ENV{TARROWIND_NO_HOST_SETUP}\" AND NOT \"\$ENV{DESTDIR}\")
    execute_process(COMMAND bash \"${PROJECT_SOURCE_DIR}/scripts/setup-host.sh\"
                            \"\${CMAKE_INSTALL_PREFIX}\" RESULT_VARIABLE _tw_rc)
    if(NOT _tw_rc EQUAL 0)
      message(FATAL_ERROR \"setup-host.sh failed\")
    endif()
  endif()")

# Every program and library the install lays out, to build before an install of only these.
add_custom_target(tarrowind_installed)
foreach(target kvstwkrn kvstwsvc twcfg Relaykit Tunnelkit Ferrykit kvstwwmi odbcprobe oraprobe
        KvRgChk KvRgDll KvRManWz Tallyforge)
  if(TARGET ${target})
    add_dependencies(tarrowind_installed ${target})
  endif()
endforeach()

# The host set-up on a fresh root and on one with databases.
add_test(NAME SetupHost.GroupAccess COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/tests/SetupHost_test.sh)
set_tests_properties(SetupHost.GroupAccess PROPERTIES LABELS "tools;slow" SKIP_RETURN_CODE 77)

# The installed engine end to end: this layout with the programs in it, pings from the
# configuration to their published results, a failure's alert e-mail to a loopback SMTP
# server, the text log, the statistical database and the web pages in a browser, and a clean
# stop. Registered here, where every installed program is known; it installs the build tree,
# so it runs after a full build. Alone: the service ends every kernel process by name when it
# starts, other tests' included.
if(TARGET kvstwkrn AND TARGET kvstwsvc AND TARGET twcfg)
  add_test(NAME EndToEnd.InstalledEngine
           COMMAND bash ${PROJECT_SOURCE_DIR}/kernel/tests/EndToEnd_test.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(EndToEnd.InstalledEngine PROPERTIES
                       LABELS "kernel;slow" SKIP_RETURN_CODE 77 TIMEOUT 300 RUN_SERIAL TRUE)
endif()
