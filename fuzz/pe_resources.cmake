# The stub's image and resources read, rewritten with a payload and read again, over arbitrary bytes.
uz_add_fuzzer(pe_resources LIBS uz_packer)
