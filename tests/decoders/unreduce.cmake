uz_add_gtest(unreduce_tests SOURCES unreduce_test.cpp reduce_encoder.cpp legacy_fixtures.cpp LIBS uz_decoder_harness uz_engine)

# The benchmark's maker of shrunk and reduced streams (bench/legacy_encode.cpp), from the encoders
# of these tests.
add_executable(legacy_encode ${CMAKE_SOURCE_DIR}/bench/legacy_encode.cpp shrink_encoder.cpp reduce_encoder.cpp)
target_link_libraries(legacy_encode PRIVATE uz_test_support)
