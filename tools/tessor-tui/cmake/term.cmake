# The terminal layer of tessor_tui: Unicode widths and clusters, cells,
# layout, widgets, the diff renderer, input parsing and the tty session.
find_package(PkgConfig REQUIRED)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)

tessor_library(tessor_tui_term
  SOURCES src/term/unicode/graphemes.cpp src/term/unicode/case_mapping.cpp
          src/term/text/style.cpp src/term/text/text.cpp src/term/buffer/buffer.cpp src/term/layout/layout.cpp
          src/term/widgets/block.cpp src/term/widgets/paragraph.cpp src/term/widgets/list.cpp src/term/widgets/text_input.cpp
          src/term/render/ansi.cpp src/term/render/terminal.cpp src/term/input/parser.cpp src/term/input/event.cpp
          src/term/tty/exit_guard.cpp src/term/tty/session.cpp
  DEPS tessor_base
  PRIVATE_DEPS PkgConfig::UTF8PROC)

tessor_test_part(tessor_tui_area_tests
  SOURCES tests/term/unicode_test.cpp tests/term/buffer_test.cpp tests/term/layout_test.cpp
          tests/term/widgets_test.cpp tests/term/terminal_test.cpp tests/term/screen_test.cpp
          tests/term/input_test.cpp tests/term/tty_test.cpp tests/term/text_input_test.cpp
  DEPS tessor_tui_term tessor_testing PROGRAMS TESSOR_TUI_FRAMES_PROGRAM=tessor_tui_term_frames TESSOR_TUI_DEMO_PROGRAM=tessor_tui_term_demo)

# Test tools: random frame sequences for the screen harness.
add_executable(tessor_tui_term_frames tests/term/tools/frames_main.cpp)
target_link_libraries(tessor_tui_term_frames PRIVATE tessor_tui_term)
tessor_test_support(tessor_tui_term_frames)

file(GLOB TESSOR_TUI_INPUT_SEEDS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/data/term/input_seeds/*.bin)
tessor_fuzzer(tessor_tui_input_fuzz SOURCES tests/term/fuzz_input.cpp DEPS tessor_tui_term SEEDS ${TESSOR_TUI_INPUT_SEEDS})

# A small full-screen demo of the layer (not installed): draws, follows
# resizes, quits, and crashes on purpose for the restore checks.
add_executable(tessor_tui_term_demo src/term_demo/main.cpp)
target_link_libraries(tessor_tui_term_demo PRIVATE tessor_tui_term)
