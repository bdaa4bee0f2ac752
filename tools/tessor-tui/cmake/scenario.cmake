# The initial-state editor: warm-bubble perturbations read from and written
# back into the configuration, and the editor screen.
find_package(fmt REQUIRED)
tessor_library(tessor_tui_scenario SOURCES src/scenario/perturbation.cpp src/scenario/editor.cpp
  DEPS tessor_tui_research tessor_tui_common tessor_tui_toml tessor_tui_term tessor_base fmt::fmt)
tessor_test_part(tessor_tui_area_tests SOURCES tests/scenario/perturbation_test.cpp tests/scenario/editor_test.cpp
  DEPS tessor_tui_scenario tessor_testing)
