# The configuration text editor and saving (backup, optimistic check,
# rename, export to a new file).
tessor_library(tessor_tui_editor
  SOURCES src/editor/text_editor.cpp src/editor/saving.cpp
  DEPS tessor_base tessor_tui_term tessor_tui_toml fmt::fmt)

tessor_test_part(tessor_tui_area_tests
  SOURCES tests/editor/text_editor_test.cpp tests/editor/clusters_test.cpp tests/editor/saving_test.cpp
  DEPS tessor_tui_editor tessor_testing tessor_json)
