# The catalogue's tests. Archives made by Python's zipfile (and the listings zipfile reads back from
# them) are generated at build time into data/, where the tests find them through UZ_TEST_DATA.
set(catalogue_data_dir ${CMAKE_CURRENT_BINARY_DIR}/data)
set(catalogue_data_files many.zip many.tsv mixed.zip mixed.tsv mixed_streamed.zip mixed_streamed.tsv sfx.exe sfx.tsv)
list(TRANSFORM catalogue_data_files PREPEND ${catalogue_data_dir}/ OUTPUT_VARIABLE catalogue_data_outputs)
add_custom_command(
  OUTPUT ${catalogue_data_outputs}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/make_catalogue_archives.py ${catalogue_data_dir}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/make_catalogue_archives.py
  COMMENT "Making the catalogue's test archives with Python's zipfile"
  VERBATIM)
add_custom_target(catalogue_test_data ALL DEPENDS ${catalogue_data_outputs})

uz_add_gtest(catalogue_tests SOURCES zip_catalogue_test.cpp archive_recognition_test.cpp entry_names_test.cpp LIBS uz_catalogue)
add_dependencies(catalogue_tests catalogue_test_data)
