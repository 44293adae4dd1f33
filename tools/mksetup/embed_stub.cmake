# cmake -DSTUB=<SetupStub.exe or empty> -DOUTPUT=<file.cpp> -P embed_stub.cmake
# Writes the stub's bytes as the array that mksetup carries; an empty array without a stub.
set(bytes "")
set(size 0)
if(STUB)
  file(READ "${STUB}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
endif()
file(WRITE "${OUTPUT}.new"
  "// Written by the build: the launcher stub that mksetup packs when --stub names none.\n"
  "#include <cstddef>\n"
  "extern const unsigned char EmbeddedStub[];\n"
  "extern const size_t EmbeddedStubSize;\n"
  "const unsigned char EmbeddedStub[] = {\n${bytes}0};\n"
  "const size_t EmbeddedStubSize = ${size};\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
