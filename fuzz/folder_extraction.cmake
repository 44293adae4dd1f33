# The launcher's folder extraction (listing, folders, names, the engine) over arbitrary bytes.
uz_add_fuzzer(folder_extraction LIBS uz_launcher)
