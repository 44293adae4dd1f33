# uz test and uz extract run as a user runs them (through Wine in the cross build), against
# archives written by Python's zipfile and damaged copies of them, and the shared fixtures.
set(uz_extract_cases extract refused_names device_names damaged over_itself streamed unlisted test relative fixtures)
foreach(case ${uz_extract_cases})
  add_test(NAME uz_extract.${case}
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/uz_extract_test.py ${case}
                   --uz $<TARGET_FILE:uz> --work ${CMAKE_CURRENT_BINARY_DIR}/uz_extract_work
                   --emulator "${CMAKE_CROSSCOMPILING_EMULATOR}" --fixtures "${UZ_FIXTURES_DIR}")
endforeach()
