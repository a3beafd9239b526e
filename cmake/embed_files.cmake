# Writes a C++ source holding the given files as byte arrays, in the order given:
#   cmake -DOUT=file.cpp -DNAMESPACE=kelpd::net -DFUNCTION=name -DINPUTS="a;b" -P embed_files.cmake
# FUNCTION returns std::span<const std::string_view> over the files' bytes.
set(body "")
set(items "")
set(i 0)
foreach(input ${INPUTS})
    file(READ ${input} hex HEX)
    string(REGEX REPLACE "(..)" "'\\\\x\\1'," bytes "${hex}")
    string(APPEND body "constexpr char file_${i}[] = {${bytes}};\n")
    string(APPEND items "    std::string_view(file_${i}, sizeof file_${i}),\n")
    math(EXPR i "${i} + 1")
endforeach()
file(WRITE ${OUT}.tmp "// Generated from the files under src/net/roots; do not edit.
#include <span>
#include <string_view>

namespace ${NAMESPACE} {
namespace {
${body}
constexpr std::string_view all_files[] = {
${items}};
}  // namespace

std::span<const std::string_view> ${FUNCTION}() { return all_files; }

}  // namespace ${NAMESPACE}
")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
