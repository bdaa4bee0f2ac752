# Writes OUTPUT: a C++ source that carries the exact bytes of the processor
# source texts. TEXTS holds the texts separated by "|"; each text is a list
# of files separated by "," whose bytes are joined in that order.
string(REPLACE "|" ";" texts "${TEXTS}")
set(body "")
set(views "")
set(index 0)
foreach(text IN LISTS texts)
  string(REPLACE "," ";" files "${text}")
  set(hex "")
  foreach(f IN LISTS files)
    file(READ "${f}" part HEX)
    string(APPEND hex "${part}")
  endforeach()
  string(LENGTH "${hex}" hex_len)
  math(EXPR n "${hex_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND body "const char text_${index}[] = {${bytes} 0};\n")
  string(APPEND views "    std::string_view(text_${index}, ${n}),\n")
  math(EXPR index "${index} + 1")
endforeach()
set(content "// Generated at build time: the processor source texts.
#include <span>
#include <string_view>

namespace sk_reruraro {
namespace {
${body}
const std::string_view kTexts[] = {
${views}};
}  // namespace

std::span<const std::string_view> processor_source_texts() { return kTexts; }

}  // namespace sk_reruraro
")
set(tmp "${OUTPUT}.tmp")
file(WRITE "${tmp}" "${content}")
configure_file("${tmp}" "${OUTPUT}" COPYONLY)
file(REMOVE "${tmp}")
