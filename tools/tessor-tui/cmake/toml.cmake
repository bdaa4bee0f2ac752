# The format-preserving TOML document: reader, tree, edits and printer.
find_package(fmt REQUIRED)
tessor_library(tessor_tui_toml
  SOURCES src/toml/lexer.cpp src/toml/parser.cpp src/toml/document.cpp src/toml/printer.cpp src/toml/format.cpp
          src/toml/dotted.cpp src/toml/read.cpp src/toml/layout_text.cpp
          src/toml/node_arena.cpp
  DEPS tessor_base fmt::fmt)

# toml++ is an independent reader the tests compare data with.
find_package(tomlplusplus REQUIRED)
tessor_test_part(tessor_tui_area_tests
  SOURCES tests/toml/acceptance_test.cpp tests/toml/roundtrip_test.cpp tests/toml/robustness_test.cpp tests/toml/edits_test.cpp
          tests/toml/layout_test.cpp tests/toml/read_test.cpp tests/toml/number_text_test.cpp
          tests/toml/nodes_test.cpp
  DEPS tessor_tui_toml tessor_testing tessor_json tomlplusplus::tomlplusplus)

file(GLOB TESSOR_TUI_TOML_SEEDS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/data/toml/roundtrip/*.toml)
tessor_fuzzer(tessor_tui_toml_fuzz SOURCES tests/toml/fuzz_toml.cpp DEPS tessor_tui_toml SEEDS ${TESSOR_TUI_TOML_SEEDS})
