# The built-in task mode table (shared by the guide, the research browser and
# the main screen) and the setup guide: question tables, walk, answer checks,
# the runtime command, history discovery and prefilled answers.
find_package(fmt REQUIRED)
tessor_library(tessor_tui_modes SOURCES src/main/modes/task_mode.cpp DEPS tessor_base)

tessor_library(tessor_tui_guide
  SOURCES src/guide/questions.cpp src/guide/walk.cpp src/guide/command.cpp src/guide/history.cpp
          src/guide/prefill.cpp
  DEPS tessor_tui_modes tessor_tui_term tessor_json tessor_base fmt::fmt)

tessor_test(tessor_tui_guide_tests
  SOURCES tests/guide/guide_test.cpp tests/guide/command_test.cpp
  DEPS tessor_tui_guide tessor_testing)
