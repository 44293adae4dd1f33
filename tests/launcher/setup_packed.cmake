# Programs packed by mksetup.exe (under Wine) instead of built: what they carry, the refusals, a
# folder payload, signing, and the end-to-end cases run with them. The Linux mksetup of the
# host-asan build, when it is there, must write the same bytes. Win32 build only; it follows
# setup_e2e.cmake, whose programs and driver it uses.
if(NOT WIN32)
  return()
endif()

set(packed_dir ${CMAKE_CURRENT_BINARY_DIR}/mksetup_packed)
set(mksetup_test ${CMAKE_SOURCE_DIR}/tests/tools/mksetup_test.py)
set(mksetup_test_args --mksetup $<TARGET_FILE:mksetup> --emulator ${CMAKE_CROSSCOMPILING_EMULATOR}
    --stub $<TARGET_FILE:SetupStub> --setup ${demo_exe} --demo-payload ${UZ_DEMO_PAYLOAD}
    --packed ${packed_dir} --work ${CMAKE_CURRENT_BINARY_DIR}/mksetup_work
    --host-mksetup ${CMAKE_SOURCE_DIR}/build/host-asan/tools/mksetup/mksetup)
add_test(NAME mksetup.pack COMMAND ${Python3_EXECUTABLE} ${mksetup_test} pack ${mksetup_test_args})
set_tests_properties(mksetup.pack PROPERTIES FIXTURES_SETUP mksetup_packed TIMEOUT 300)
foreach(case resources folder sign refusals)
  add_test(NAME mksetup.${case} COMMAND ${Python3_EXECUTABLE} ${mksetup_test} ${case} ${mksetup_test_args})
  set_tests_properties(mksetup.${case} PROPERTIES TIMEOUT 300)
endforeach()
set_tests_properties(mksetup.resources mksetup.sign PROPERTIES FIXTURES_REQUIRED mksetup_packed)

# case  program  payload
set(packed_cases
  "yes|${packed_dir}/demo/Setup.exe|${UZ_DEMO_PAYLOAD}"
  "no_installer|${packed_dir}/noinstaller/Setup.exe|${packed_dir}/noinstaller/payload.zip"
  "yes|${packed_dir}/folder/Setup.exe|${packed_dir}/folder/payload.zip|folder_payload"
  "identity|${packed_dir}/identity/Setup.exe|${packed_dir}/identity/payload.zip"
  "yes|${packed_dir}/signed/Setup.exe|${UZ_DEMO_PAYLOAD}|signed")
uz_add_e2e_cases(PREFIX packed. FIXTURES launcher_e2e mksetup_packed ROWS ${packed_cases})
