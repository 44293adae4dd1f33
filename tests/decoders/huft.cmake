uz_add_gtest(huft_tests SOURCES huft_test.cpp LIBS uz_decoder_harness uz_decoders)
