# Folder extraction below a drive mapped as confined on POSIX, the way uz extract writes: the checks
# of the folders on the way and the held folder descriptors over arbitrary archives.
uz_add_fuzzer(confined_extraction SOURCE folder_extraction.cpp DEFINES UZ_FUZZ_CONFINED_DESTINATION LIBS uz_launcher)
