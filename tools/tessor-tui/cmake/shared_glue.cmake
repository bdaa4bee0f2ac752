# Shared glue of the controller's screens: the
# checked list reader and the small list rules, node identities and the
# history save schedule, panel rows, the companion control lifetime and the
# runtime child stop. The clipboard and saved-log services and dropped-path
# recognition (src/file_drop) are part of tessor_tui_main, whose key and
# paste handling use them.
tessor_library(tessor_tui_shared_glue
  SOURCES src/main/lists/list_rules.cpp
          src/main/lists/node_lists.cpp src/main/panels/panel_rows.cpp
          src/main/workspace/companion_control.cpp
  DEPS tessor_tui_remote tessor_tui_run_view tessor_tui_plotsettings tessor_tui_local_progress tessor_tui_main tessor_tui_companion tessor_tui_toml tessor_json tessor_base fmt::fmt)

tessor_test_part(tessor_tui_controller_tests
  SOURCES tests/main/glue/id_checks_test.cpp tests/main/glue/list_rules_test.cpp tests/file_drop/dropped_paths_test.cpp
          tests/main/glue/node_lists_test.cpp tests/remote/node_profile_test.cpp
          tests/main/glue/panel_rows_test.cpp tests/main/glue/desktop_services_test.cpp
          tests/main/glue/companion_control_test.cpp
  DEPS tessor_tui_shared_glue tessor_testing)
