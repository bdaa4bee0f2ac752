# The terminal layer of tessor_tui: Unicode widths and clusters, cells,
# layout, widgets, the diff renderer, input parsing and the tty session.
find_package(PkgConfig REQUIRED)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)

tessor_library(tessor_tui_term
  SOURCES src/term/unicode/graphemes.cpp src/term/unicode/case_mapping.cpp
  DEPS tessor_base
  PRIVATE_DEPS PkgConfig::UTF8PROC)

tessor_test(tessor_tui_term_tests
  SOURCES tests/term/unicode_test.cpp
  DEPS tessor_tui_term tessor_testing)
