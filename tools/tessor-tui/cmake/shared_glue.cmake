# Shared glue of the controller's screens. The checked list reader and the
# small list rules, the history save schedule, evidence folders and list
# element checks (tessor_tui_lists) sit below every reader of such lists;
# the node identity list and the companion control lifetime and runtime
# child stop (tessor_tui_shared_glue) below the controller itself. The
# panel helpers live with their users: the Domains rows in
# tessor_tui_rows, the product rows in tessor_tui_plotsettings, the run
# summary times in tessor_tui_local_progress and the starting-session test
# in tessor_tui_companion. The clipboard and saved-log services and
# dropped-path recognition (src/file_drop) are part of tessor_tui_main,
# whose key and paste handling use them.
tessor_library(tessor_tui_lists
  SOURCES src/main/lists/list_rules.cpp src/main/lists/node_lists.cpp src/main/lists/query_command.cpp
  DEPS tessor_json tessor_base)

tessor_library(tessor_tui_shared_glue
  SOURCES src/main/lists/node_identities.cpp
  DEPS tessor_tui_remote tessor_tui_lists tessor_tui_companion tessor_json tessor_base fmt::fmt)

tessor_test_part(tessor_tui_controller_tests
  SOURCES tests/main/glue/id_checks_test.cpp tests/main/glue/list_rules_test.cpp tests/file_drop/dropped_paths_test.cpp
          tests/main/glue/node_lists_test.cpp tests/remote/node_profile_test.cpp
          tests/main/glue/panel_rows_test.cpp tests/main/glue/desktop_services_test.cpp
          tests/main/glue/companion_control_test.cpp
  DEPS tessor_tui_shared_glue tessor_tui_main tessor_testing)
