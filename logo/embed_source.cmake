# Writes the bytes of the renderer's source file as a C++ array, so that the program can hash
# the exact text it was built from. Run as: cmake -DIN=orb.cpp -DOUT=orb_source.cpp -P this.
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR len "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUT}.tmp"
  "// Generated from the renderer's source file; do not edit.\n"
  "#include <cstddef>\n"
  "namespace qm::logo {\n"
  "extern const unsigned char kOrbSource[];\n"
  "extern const std::size_t kOrbSourceLen;\n"
  "const unsigned char kOrbSource[] = {\n${bytes}0};\n"
  "const std::size_t kOrbSourceLen = ${len};\n"
  "}  // namespace qm::logo\n")
file(RENAME "${OUT}.tmp" "${OUT}")
