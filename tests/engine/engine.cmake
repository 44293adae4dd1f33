# The engine's tests: the driver, the primitives, and stored archives written by Python's zipfile.
set(uz_engine_data ${CMAKE_CURRENT_BINARY_DIR}/data)
add_custom_command(
  OUTPUT ${uz_engine_data}/manifest.tsv
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/make_engine_archives.py ${uz_engine_data}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/make_engine_archives.py
  COMMENT "Writing the engine's zipfile archives")
add_custom_target(engine_test_data DEPENDS ${uz_engine_data}/manifest.tsv)

# The driver's dispatch test encodes an entry of every method with the decoders' test encoders.
uz_add_gtest(engine_tests
             SOURCES unzip_entry_test.cpp unzip_state_test.cpp test_window.cpp
                     ../decoders/shrink_encoder.cpp ../decoders/reduce_encoder.cpp ../decoders/implode_encoder.cpp
             LIBS uz_engine uz_decoder_harness)
add_dependencies(engine_tests engine_test_data)
if(WIN32)
  target_link_libraries(engine_tests PRIVATE user32)
endif()
