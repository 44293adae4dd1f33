# What an attacker plants beside Setup.exe, for the end-to-end planting cases (Win32 build only):
# DLLs under the names of system DLLs that a program may load, each leaving a marker when loaded;
# a "qnSetup.exe" that leaves a marker when started; and the controls that load or start those
# files as a program that trusts its own folder would.
if(NOT WIN32)
  return()
endif()

set(planted_dir ${CMAKE_CURRENT_BINARY_DIR}/planted)
set(planted_dll_names shcore version uxtheme dwmapi cryptbase)
foreach(name ${planted_dll_names})
  add_library(planted_${name} SHARED planted_dll.cpp)
  set_target_properties(planted_${name} PROPERTIES PREFIX "" OUTPUT_NAME ${name}
                        RUNTIME_OUTPUT_DIRECTORY ${planted_dir})
  target_link_options(planted_${name} PRIVATE -static -static-libgcc)
endforeach()

add_executable(planted_installer WIN32 planted_installer.cpp)
set_target_properties(planted_installer PROPERTIES OUTPUT_NAME qnSetup RUNTIME_OUTPUT_DIRECTORY ${planted_dir})

add_executable(planting_control planting_control.cpp)
set_target_properties(planting_control PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${planted_dir})

# Payloads with hostile names and a damaged entry, and the programs that carry them.
set(security_payloads ${CMAKE_CURRENT_BINARY_DIR}/security_payloads)
add_custom_command(
  OUTPUT ${security_payloads}/devices.zip ${security_payloads}/damaged.zip
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/make_security_payloads.py ${security_payloads}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/make_security_payloads.py
  COMMENT "Making the payloads with hostile names"
  VERBATIM)
add_custom_target(setup_security_payloads ALL
  DEPENDS ${security_payloads}/devices.zip ${security_payloads}/damaged.zip)
foreach(variant devices damaged)
  uz_add_setup_exe(setup_e2e_${variant} OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/e2e_programs/${variant}
                   PAYLOAD ${security_payloads}/${variant}.zip PAYLOAD_TARGET setup_security_payloads)
endforeach()
