# End-to-end runs of Setup.exe under Wine (Win32 build only): the demo program and programs built
# here with payloads made by make_setup_payloads.py. The start step makes a template prefix in the
# build tree; every run works in a copy of its own with its own server and display, so the runs
# need not take turns.
if(NOT WIN32)
  return()
endif()

# Presses a button of one message box of the program under test (console program, run under Wine).
add_executable(click_box click_box.cpp)

set(e2e_payloads ${CMAKE_CURRENT_BINARY_DIR}/e2e_payloads)
add_custom_command(
  OUTPUT ${e2e_payloads}/noinstaller.zip ${e2e_payloads}/folders.zip ${e2e_payloads}/empty.zip
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/make_setup_payloads.py ${e2e_payloads}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/make_setup_payloads.py
  COMMENT "Making the end-to-end payloads"
  VERBATIM)
add_custom_target(setup_e2e_payloads ALL
  DEPENDS ${e2e_payloads}/noinstaller.zip ${e2e_payloads}/folders.zip ${e2e_payloads}/empty.zip)

set(e2e_programs ${CMAKE_CURRENT_BINARY_DIR}/e2e_programs)
foreach(variant noinstaller folders empty)
  uz_add_setup_exe(setup_e2e_${variant} OUTPUT_DIRECTORY ${e2e_programs}/${variant}
                   PAYLOAD ${e2e_payloads}/${variant}.zip PAYLOAD_TARGET setup_e2e_payloads)
endforeach()

set(e2e_driver ${CMAKE_CURRENT_SOURCE_DIR}/setup_e2e.py)
set(e2e_state ${CMAKE_CURRENT_BINARY_DIR}/e2e_state)
add_test(NAME launcher_e2e_start COMMAND ${Python3_EXECUTABLE} ${e2e_driver} start --state ${e2e_state})
add_test(NAME launcher_e2e_stop COMMAND ${Python3_EXECUTABLE} ${e2e_driver} stop --state ${e2e_state})
# Making the prefix takes about 15 s on an idle machine, several times that on two loaded cores.
set_tests_properties(launcher_e2e_start PROPERTIES FIXTURES_SETUP launcher_e2e TIMEOUT 600)
set_tests_properties(launcher_e2e_stop PROPERTIES FIXTURES_CLEANUP launcher_e2e TIMEOUT 120)

# The runs that expect the demo payload use the shipped Setup.exe when it carries it, and a
# program of their own when SETUP_PAYLOAD names another archive.
set(demo_payload ${UZ_DEMO_PAYLOAD})
if(SETUP_PAYLOAD)
  uz_add_setup_exe(setup_e2e_demo OUTPUT_DIRECTORY ${e2e_programs}/demo
                   PAYLOAD ${UZ_DEMO_PAYLOAD} PAYLOAD_TARGET demo_payload)
  set(demo_exe $<TARGET_FILE:setup_e2e_demo>)
else()
  set(demo_exe $<TARGET_FILE:Setup>)
endif()
# uz_add_e2e_cases(PREFIX p FIXTURES f... ROWS "case|program|payload[|name]"...): one test
# launcher_e2e.<p><name> per row, the driver's CASE run with that program and payload (empty:
# none) in the case folder <p><name> (name: the case, unless a row gives another one, so that one
# case can run with several programs side by side).
function(uz_add_e2e_cases)
  cmake_parse_arguments(ARG "" "PREFIX" "FIXTURES;ROWS" ${ARGN})
  foreach(row ${ARG_ROWS})
    string(REPLACE "|" ";" fields "${row}")
    list(GET fields 0 case)
    list(GET fields 1 program)
    list(GET fields 2 payload)
    list(LENGTH fields count)
    set(name ${case})
    if(count GREATER 3)
      list(GET fields 3 name)
    endif()
    add_test(NAME launcher_e2e.${ARG_PREFIX}${name}
             COMMAND ${Python3_EXECUTABLE} ${e2e_driver} run ${case} --state ${e2e_state} --exe ${program}
                     --payload "${payload}" --clicker $<TARGET_FILE:click_box>
                     --plants $<TARGET_FILE_DIR:planting_control> --name ${ARG_PREFIX}${name})
    # A case takes a few seconds on an idle machine; each of its waits ends it with a report
    # after at most a minute, well before this limit.
    set_tests_properties(launcher_e2e.${ARG_PREFIX}${name} PROPERTIES
                         FIXTURES_REQUIRED "${ARG_FIXTURES}" TIMEOUT 300)
  endforeach()
endfunction()

# case  program  payload
set(e2e_cases
  "prompt_no|${demo_exe}|${demo_payload}"
  "yes|${demo_exe}|${demo_payload}"
  "stale_files|${demo_exe}|${demo_payload}"
  "temp_elsewhere|${demo_exe}|${demo_payload}"
  "blocked_setup_dat|${demo_exe}|${demo_payload}"
  "no_installer|$<TARGET_FILE:setup_e2e_noinstaller>|${e2e_payloads}/noinstaller.zip"
  "folders|$<TARGET_FILE:setup_e2e_folders>|${e2e_payloads}/folders.zip"
  "empty_data|$<TARGET_FILE:setup_e2e_empty>|"
  "missing_data|$<TARGET_FILE:SetupStub>|"
  # Planted files, hostile names, a refused temporary folder, a damaged entry, two instances
  # (programs and payloads in setup_security.cmake).
  "planted_dlls|${demo_exe}|${demo_payload}"
  "planted_dlls_preferred|${demo_exe}|${demo_payload}"
  "planted_installer|$<TARGET_FILE:setup_e2e_noinstaller>|${e2e_payloads}/noinstaller.zip"
  "refused_temp|$<TARGET_FILE:setup_e2e_folders>|${e2e_payloads}/folders.zip"
  "device_names|$<TARGET_FILE:setup_e2e_devices>|${CMAKE_CURRENT_BINARY_DIR}/security_payloads/devices.zip"
  "damaged_entry|$<TARGET_FILE:setup_e2e_damaged>|${CMAKE_CURRENT_BINARY_DIR}/security_payloads/damaged.zip"
  "two_instances|${demo_exe}|${demo_payload}")
uz_add_e2e_cases(FIXTURES launcher_e2e ROWS ${e2e_cases})

# The programs as files: GUI subsystem, ASLR and DEP, system DLLs only, the payload byte for byte
# as ZIP/1, the manifest and the version resource, and at most 64 KiB without the payload (the
# check prints where the bytes go). No Wine needed.
set(setup_stub_size_limit 65536)
set(image_check ${CMAKE_CURRENT_SOURCE_DIR}/check_setup_image.py)
set(shipped_payload ${SETUP_PAYLOAD})
if(NOT shipped_payload)
  set(shipped_payload ${UZ_DEMO_PAYLOAD})
endif()
set(image_cases
  "Setup|$<TARGET_FILE:Setup>|--payload|${shipped_payload}"
  "noinstaller|$<TARGET_FILE:setup_e2e_noinstaller>|--payload|${e2e_payloads}/noinstaller.zip"
  "folders|$<TARGET_FILE:setup_e2e_folders>|--payload|${e2e_payloads}/folders.zip"
  "empty|$<TARGET_FILE:setup_e2e_empty>|--payload|${e2e_payloads}/empty.zip"
  "SetupStub|$<TARGET_FILE:SetupStub>|--no-payload|--map|$<TARGET_FILE_DIR:SetupStub>/SetupStub.map")
foreach(row ${image_cases})
  string(REPLACE "|" ";" fields "${row}")
  list(POP_FRONT fields name program)
  add_test(NAME launcher_image.${name} COMMAND ${Python3_EXECUTABLE} ${image_check} ${program} ${fields}
                                              --max-stub-size ${setup_stub_size_limit})
endforeach()
# The size check fails a program above its limit and says where the bytes go.
add_test(NAME launcher_image.size_over_limit
         COMMAND ${Python3_EXECUTABLE} ${image_check} $<TARGET_FILE:SetupStub> --no-payload --max-stub-size 4096)
set_tests_properties(launcher_image.size_over_limit PROPERTIES
  PASS_REGULAR_EXPRESSION "FAIL [^\n]*: [0-9]+ bytes without the payload, more than the limit of 4096:[^\n]*\n.*inflate\.cpp")
