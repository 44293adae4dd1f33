# Raw deflate streams and archives made by Python's zlib and zipfile, generated into the build's
# data folder.
set(uz_inflate_data ${CMAKE_CURRENT_BINARY_DIR}/data/inflate_streams.tsv)
add_custom_command(
  OUTPUT ${uz_inflate_data}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/make_inflate_streams.py ${CMAKE_CURRENT_BINARY_DIR}/data
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/make_inflate_streams.py
  COMMENT "Generating deflate streams for the inflate tests")
add_custom_target(inflate_test_data DEPENDS ${uz_inflate_data})

uz_add_gtest(inflate_tests SOURCES inflate_test.cpp LIBS uz_decoder_harness uz_decoders uz_catalogue uz_engine)
add_dependencies(inflate_tests inflate_test_data)
