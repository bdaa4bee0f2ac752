# The Nodes panel: its state, key, mouse and paste handling, drawing, the
# job progress lines and the log refresh pace (library tessor_tui_node_ui,
# include root tessor_tui/node_ui/).
tessor_library(tessor_tui_node_ui
  SOURCES src/node_ui/nodes_ui.cpp src/node_ui/progress_lines.cpp src/node_ui/review_refresh.cpp
          src/node_ui/panel_input.cpp src/node_ui/panel_drawing.cpp
  DEPS tessor_tui_remote_replies tessor_tui_remote tessor_tui_rows tessor_tui_common tessor_tui_term tessor_json tessor_base fmt::fmt)

tessor_test_part(tessor_tui_area_tests
  SOURCES tests/node_ui/progress_lines_test.cpp tests/node_ui/review_refresh_test.cpp
          tests/node_ui/panel_input_test.cpp tests/node_ui/panel_drawing_test.cpp
  DEPS tessor_tui_node_ui tessor_testing TIMEOUT 120)

# The panel in the controller under tmux, with the runtime stand-in.
tessor_test_part(tessor_tui_controller_tests SOURCES tests/node_ui/nodes_session_test.cpp DEPS tessor_tui_remote tessor_testing
  TIMEOUT 600 PROGRAMS TESSOR_TUI_PROGRAM=tessor_tui)

# The panel inside the controller's dispatch, over a node store on disk.
tessor_test_part(tessor_tui_controller_tests SOURCES tests/main/nodes/node_panel_test.cpp DEPS tessor_tui_main tessor_testing
  TIMEOUT 120)
