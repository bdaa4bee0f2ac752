# Writes OUTPUT: a C++ source whose function FUNCTION (in namespace
# NAMESPACE) returns the exact bytes of the file INPUT as a string_view.
# Run with cmake -P at build time, so the document is compiled in.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR n "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
set(content "// Generated at build time from a document of the program.
#include <string_view>

namespace ${NAMESPACE} {
namespace {
const char kDocumentBytes[] = {${bytes} 0};
}  // namespace

std::string_view ${FUNCTION}() { return std::string_view(kDocumentBytes, ${n}); }

}  // namespace ${NAMESPACE}
")
set(tmp "${OUTPUT}.tmp")
file(WRITE "${tmp}" "${content}")
configure_file("${tmp}" "${OUTPUT}" COPYONLY)
file(REMOVE "${tmp}")
