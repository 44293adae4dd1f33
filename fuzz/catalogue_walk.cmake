# The directory walk over arbitrary bytes as an archive file.
uz_add_fuzzer(catalogue_walk LIBS uz_catalogue)
