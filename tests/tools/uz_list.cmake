# uz list, run as a program: its listings of the catalogue's generated archives and of the shared
# fixtures against what Python's zipfile reads, and its exit codes and messages on bad input. Under
# the cross build the program runs through the emulator.
set(uz_list_check ${CMAKE_CURRENT_LIST_DIR}/uz_list_check.py)
set(uz_list_data ${CMAKE_BINARY_DIR}/tests/catalogue/data)
add_test(NAME uz_list.matches_zipfile
         COMMAND ${Python3_EXECUTABLE} ${uz_list_check} listings --uz $<TARGET_FILE:uz>
                 "--emulator=${CMAKE_CROSSCOMPILING_EMULATOR}" --data ${uz_list_data}
                 "--fixtures=${UZ_FIXTURES_DIR}")
add_test(NAME uz_list.reports_failures
         COMMAND ${Python3_EXECUTABLE} ${uz_list_check} failures --uz $<TARGET_FILE:uz>
                 "--emulator=${CMAKE_CROSSCOMPILING_EMULATOR}" --data ${uz_list_data}
                 --scratch ${CMAKE_CURRENT_BINARY_DIR}/uz_list_scratch)
