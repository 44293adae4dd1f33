uz_add_gtest(unshrink_tests SOURCES unshrink_test.cpp shrink_encoder.cpp legacy_fixtures.cpp LIBS uz_decoder_harness uz_engine)
