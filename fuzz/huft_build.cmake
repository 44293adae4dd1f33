uz_add_fuzzer(huft_build LIBS uz_decoders uz_platform)
