uz_add_gtest(unreduce_tests SOURCES unreduce_test.cpp reduce_encoder.cpp legacy_fixtures.cpp LIBS uz_decoder_harness uz_engine)
