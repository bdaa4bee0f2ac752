# Glue every screen shares (the built-in task mode table, display text
# filters, the shared text checks and the node result lines of job logs)
# and the setup guide: question tables, walk, answer checks,
# the runtime command, history discovery and prefilled answers.
find_package(fmt REQUIRED)
tessor_library(tessor_tui_common SOURCES src/main/modes/task_mode.cpp src/main/filters/text_filters.cpp
          src/main/text/widgets.cpp src/main/text/text_layout.cpp src/main/text/text_checks.cpp
  DEPS tessor_tui_term tessor_json tessor_base)

tessor_library(tessor_tui_guide
  SOURCES src/guide/questions.cpp src/guide/walk.cpp src/guide/command.cpp src/guide/history.cpp
          src/guide/prefill.cpp
  DEPS tessor_tui_plotsettings tessor_tui_common tessor_tui_term tessor_json tessor_base fmt::fmt)

tessor_test_part(tessor_tui_area_tests
  SOURCES tests/guide/guide_test.cpp tests/guide/command_test.cpp tests/main/text_filters_test.cpp tests/main/one_shot_test.cpp
  DEPS tessor_tui_guide tessor_testing)

# Display rows of the controller's lists (on the main screen's text helpers).
tessor_library(tessor_tui_rows SOURCES src/main/rows/rows.cpp src/main/panels/panel_rows.cpp DEPS tessor_tui_editor tessor_tui_common fmt::fmt)
tessor_test_part(tessor_tui_area_tests SOURCES tests/main/rows_test.cpp DEPS tessor_tui_rows tessor_testing)

# The nest editor's domain list and nest removal on the TOML document.
tessor_library(tessor_tui_domains SOURCES src/domains/nests.cpp src/domains/forms.cpp src/domains/form_fields.cpp src/domains/form_checks.cpp DEPS tessor_tui_plotsettings tessor_tui_toml tessor_base fmt::fmt)
tessor_test_part(tessor_tui_area_tests SOURCES tests/domains/nests_test.cpp tests/domains/forms_test.cpp tests/domains/field_kinds_test.cpp DEPS tessor_tui_domains tessor_testing)
