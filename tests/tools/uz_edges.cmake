# uz as a new user and an attacker meet it (uz_edges_test.py); the cases that need POSIX file system
# features pass as skipped under the cross build.
set(uz_edges_cases completeness zip64 messages folders names links overlap long_paths writes_nothing
    interrupts full_output command_line)
foreach(case ${uz_edges_cases})
  add_test(NAME uz_edges.${case}
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/uz_edges_test.py ${case}
                   --uz $<TARGET_FILE:uz> --work ${CMAKE_CURRENT_BINARY_DIR}/uz_edges_work
                   --emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
endforeach()

uz_add_gtest(uz_progress_tests SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/uz_progress_test.cpp LIBS uz_tool_commands)
uz_add_gtest(uz_interrupt_tests SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/uz_interrupt_test.cpp LIBS uz_tool_commands)
