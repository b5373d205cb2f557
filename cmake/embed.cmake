# Writes a C++ source that defines `std::string_view NAME()` in namespace
# NAMESPACE, returning the bytes of the file IN; run as
#   cmake -DIN=... -DOUT=... -DNAME=... -DNAMESPACE=... -DHEADER=... -P embed.cmake
file(READ "${IN}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUT}.tmp"
"// Generated from ${IN} by cmake/embed.cmake: do not edit.\n"
"#include \"${HEADER}\"\n\n"
"namespace ${NAMESPACE} {\n\n"
"namespace {\n"
"constexpr unsigned char kBytes[] = {\n    ${bytes}0};\n"
"}  // namespace\n\n"
"std::string_view ${NAME}() {\n"
"  return {reinterpret_cast<const char*>(kBytes), sizeof kBytes - 1};\n"
"}\n\n"
"}  // namespace ${NAMESPACE}\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
