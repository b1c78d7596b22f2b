# Checks of the layout, run by CTest under the label "layout":
#   layering       the link graph of our own targets has no circle, and no library file includes
#                  a header of one of our libraries that its library does not link;
#   twcfg_needed   the administration program records none of the engine's heavy shared
#                  libraries;
#   <runner>_needed each runner program (Relaykit, Tunnelkit, Ferrykit) records no protocol
#                  library it does not speak;
#   kvstwkrn_needed the kernel records none of the client libraries that its layers load on
#                  their first use (platform/dl);
#   entry_names    each entry point of those libraries' tables is bound by the name of the
#                  function whose type it takes.
# The link graph is written at configure time to layout/link-graph.txt: one line per target,
# "name<TAB>type<TAB>dep;dep;...", our own targets only; the files of libraries that share a
# folder (cmake/LibraryParts.cmake) to layout/file-libraries.txt, "path<TAB>library" a line.

function(tarrowind_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    tarrowind_collect_targets(${sub} sub_targets)
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(tarrowind_write_link_graph file)
  tarrowind_collect_targets(${PROJECT_SOURCE_DIR} targets)
  set(text "")
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "UTILITY")
      continue()
    endif()
    if(type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${target} INTERFACE_LINK_LIBRARIES)
    else()
      get_target_property(links ${target} LINK_LIBRARIES)
    endif()
    set(deps "")
    foreach(link IN LISTS links)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      if(TARGET "${link}")
        get_target_property(imported ${link} IMPORTED)
        if(NOT imported)
          list(APPEND deps ${link})
        endif()
      endif()
    endforeach()
    list(REMOVE_DUPLICATES deps)
    string(APPEND text "${target}\t${type}\t${deps}\n")
  endforeach()
  file(WRITE ${file} "${text}")
endfunction()

function(tarrowind_write_file_libraries file)
  get_property(entries GLOBAL PROPERTY TARROWIND_FILE_LIBRARIES)
  set(text "")
  foreach(entry ${entries})
    string(REPLACE "=" "\t" line "${entry}")
    string(APPEND text "${line}\n")
  endforeach()
  file(WRITE ${file} "${text}")
endfunction()

find_package(Python3 COMPONENTS Interpreter)
set(layout_graph ${PROJECT_BINARY_DIR}/layout/link-graph.txt)
tarrowind_write_link_graph(${layout_graph})
set(layout_files ${PROJECT_BINARY_DIR}/layout/file-libraries.txt)
tarrowind_write_file_libraries(${layout_files})
if(Python3_Interpreter_FOUND)
  set(check_families
      checks_network,checks_messaging,checks_serial,checks_probes,checks_scripts,checks_system)
  add_test(NAME layout.layering
           COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/layering/check_layering.py
                   --graph ${layout_graph} --files ${layout_files} --source ${PROJECT_SOURCE_DIR}
                   # A program that links the toolkits alone must not reach config or the kernel.
                   --forbid toolkits_standalone_test:config,kernel
                   # The runner programs link the foundation and the toolkits only.
                   --forbid Relaykit:config,kernel --forbid Tunnelkit:config,kernel
                   --forbid Ferrykit:config,kernel
                   # The report engine serves desktop programs: no kernel below it.
                   --forbid tw_reports_engine:kernel --forbid reports_engine_tests:kernel
                   # The dispatcher and the queues see the check base, never a family or the
                   # factory of every toolkit group.
                   --forbid dispatch:${check_families},toolkits_all
                   --forbid queues:${check_families},toolkits_all)
  set_tests_properties(layout.layering PROPERTIES LABELS layout)
  if(TARGET twcfg)
    add_test(NAME layout.twcfg_needed
             COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/layering/check_needed.py
                     $<TARGET_FILE:twcfg> libnetsnmp libssl libcrypto libodbc)
    set_tests_properties(layout.twcfg_needed PROPERTIES LABELS layout)
  endif()
  # The client libraries loaded at run time by the first session that needs them.
  set(lazy_libraries libsmbclient libcurl libnetsnmp libodbc libldns libstrophe libldap liblber
      libssh2 libssl libcrypto)
  add_test(NAME layout.entry_names
           COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/layering/check_entry_names.py
                   ${PROJECT_SOURCE_DIR})
  set_tests_properties(layout.entry_names PROPERTIES LABELS layout)
  if(TARGET kvstwkrn)
    add_test(NAME layout.kvstwkrn_needed
             COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/layering/check_needed.py
                     $<TARGET_FILE:kvstwkrn> ${lazy_libraries})
    set_tests_properties(layout.kvstwkrn_needed PROPERTIES LABELS layout)
  endif()
  # The runners speak SSH alone (Relaykit also reaches shares for a command on another
  # computer): no HTTP, DNS, SNMP, XMPP, LDAP, TLS or database client.
  set(runner_foreign_libraries libcurl libldns libnetsnmp libstrophe libldap liblber libssl
      libodbc libsqlite3 libpq)
  set(Tunnelkit_foreign_libraries libsmbclient)
  set(Ferrykit_foreign_libraries libsmbclient)
  foreach(runner Relaykit Tunnelkit Ferrykit)
    if(TARGET ${runner})
      string(TOLOWER ${runner} name)
      add_test(NAME layout.${name}_needed
               COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/layering/check_needed.py
                       $<TARGET_FILE:${runner}> ${runner_foreign_libraries}
                       ${${runner}_foreign_libraries})
      set_tests_properties(layout.${name}_needed PROPERTIES LABELS layout)
    endif()
  endforeach()
endif()
