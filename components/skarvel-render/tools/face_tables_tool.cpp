// Parses a TrueType face and writes its tables (see face_tables.hpp), for the
// faces the renderer embeds: parsed once when it is built, not each time a
// program starts.
#include <cstddef>
#include <cstdio>
#include <span>
#include <string_view>

#include "base/fs.hpp"
#include "skarvel_render/text/face_tables.hpp"
#include "skarvel_render/text/text.hpp"

int main(int argc, char** argv) {
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::puts("usage: face_tables FONT_FILE OUT_FILE\nWrites the parsed tables of face 0 of FONT_FILE to OUT_FILE.");
    return 0;
  }
  if (argc != 3) {
    std::fputs("usage: face_tables FONT_FILE OUT_FILE\n", stderr);
    return 2;
  }
  const auto face = skarvel::render::load_font_file(argv[1]);
  if (!face) {
    std::fprintf(stderr, "face_tables: %s is not a face that can be drawn with\n", argv[1]);
    return 1;
  }
  const auto bytes = skarvel::render::face_table_bytes(*face);
  // The tables must read back as the face they came from.
  if (!skarvel::render::face_from_table(bytes)) {
    std::fprintf(stderr, "face_tables: the tables of %s do not read back\n", argv[1]);
    return 1;
  }
  if (auto written = base::fs::atomic_write_bytes(argv[2], std::as_bytes(std::span(bytes)), base::fs::Parents::Create);
      !written) {
    std::fprintf(stderr, "face_tables: write %s: %s\n", argv[2], written.error().located().c_str());
    return 1;
  }
  return 0;
}
