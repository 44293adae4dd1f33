uz_add_fuzzer(unzip_entry LIBS uz_engine uz_catalogue)
