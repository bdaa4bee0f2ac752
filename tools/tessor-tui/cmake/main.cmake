# The controller program tessor_tui: start-up and command line, the
# controller state, the main loop, the per-turn update, the main screen and
# its views, and the snapshot export (library tessor_tui_main, include root
# tessor_tui/main/), with a thin program around it.
tessor_library(tessor_tui_main NO_GROUP
  SOURCES src/main/state/app.cpp src/main/state/controller_log.cpp
          src/main/text/summary.cpp src/main/services/command_services.cpp src/main/services/setup_screen_services.cpp
          src/main/services/plot_services.cpp src/main/services/local_jobs.cpp src/main/services/research_services.cpp
          src/main/tick/tick.cpp src/main/frame/frame.cpp src/main/frame/banner.cpp
          src/main/views/panel_list.cpp src/main/views/home.cpp src/main/views/overview.cpp src/main/views/settings.cpp src/main/views/logs.cpp
          src/main/overlay/dialog_frame.cpp src/main/overlay/overlay_keys.cpp src/main/overlay/domain_dialogs.cpp src/main/input/commands.cpp
          src/main/input/input.cpp src/main/input/openers.cpp src/main/input/mouse.cpp
          src/main/session/session.cpp src/main/session/typed_burst.cpp src/main/snapshot/snapshot.cpp src/main/cli/command_line.cpp
          src/main/workspace/open_workspace.cpp src/main/services/desktop_services.cpp
          src/main/workflows/default_source.cpp src/main/workflows/open_workflows.cpp
          src/main/workflows/gpu_fit.cpp src/main/workflows/guide_keys.cpp src/main/workflows/setup_pointer.cpp src/main/workflows/guide_dialogs.cpp
          src/main/browse/file_browser.cpp src/main/browse/path_keys.cpp
          src/main/domains/domain_keys.cpp
          src/file_drop/dropped_paths.cpp
          src/main/commands/plot_choice.cpp src/main/commands/log_copies.cpp src/main/commands/overview_actions.cpp
          src/main/commands/command_details.cpp src/main/commands/node_results.cpp
          src/main/commands/delegated_overlays.cpp src/main/nodes/node_panel.cpp
          src/main/nodes/node_requests.cpp src/main/nodes/node_replies.cpp
  DEPS tessor_tui_shared_glue tessor_tui_lists tessor_tui_node_ui tessor_tui_remote_viewer tessor_tui_research_browser tessor_tui_remote_replies tessor_tui_remote tessor_tui_plotsettings tessor_tui_cases tessor_tui_calendar tessor_tui_run_view tessor_tui_local_progress tessor_tui_companion tessor_tui_job tessor_tui_scenario tessor_tui_guide tessor_tui_domains tessor_tui_common tessor_tui_editor tessor_tui_toml tessor_tui_term tessor_json tessor_base fmt::fmt)

tessor_program(tessor_tui SOURCES src/bin/tessor_tui.cpp DEPS tessor_tui_main tessor_tui_cds_credentials)

tessor_test_part(tessor_tui_controller_tests
  SOURCES tests/main/fakes.cpp tests/main/text_checks_test.cpp tests/main/text_layout_test.cpp
          tests/main/summary_test.cpp tests/main/buttons_test.cpp tests/main/tick_test.cpp tests/main/frame_test.cpp
          tests/main/views_test.cpp tests/main/snapshot_test.cpp tests/main/command_line_test.cpp
          tests/main/local_jobs_test.cpp tests/main/workspace_test.cpp tests/main/keys_test.cpp tests/main/mouse_test.cpp
          tests/main/commands_test.cpp tests/main/command_results_test.cpp
          tests/main/workflows_test.cpp tests/main/file_browser_test.cpp tests/main/path_overlays_test.cpp
          tests/main/domain_overlays_test.cpp tests/main/guide_overlays_test.cpp tests/main/setup_dialogs_test.cpp tests/main/dialogs_test.cpp
          tests/main/typed_burst_test.cpp tests/main/main_loop_test.cpp tests/main/research_services_test.cpp
          tests/main/ending_test.cpp
  DEPS tessor_tui_main tessor_testing tessor_testing_regex TIMEOUT 120
  PROGRAMS TESSOR_TUI_PROGRAM=tessor_tui SIGNAL_AT_LIBRARY=tessor_test_signal_at)

# Node requests started by their roads and node replies applied, with fakes
# of the node area and through the runtime stand-in's remote subcommand.
tessor_test_part(tessor_tui_controller_tests
  SOURCES tests/main/fakes.cpp tests/main/nodes/node_requests_test.cpp tests/main/nodes/node_replies_end_to_end_test.cpp
  DEPS tessor_tui_main tessor_testing TIMEOUT 120)

# The controller with faked neighbouring areas, and the checks in tmux.
tessor_unity_sources(tessor_tui_fake_controller_sources tessor_tui_fake_controller
  tests/main/tools/fake_controller.cpp tests/main/fakes.cpp)
add_executable(tessor_tui_fake_controller ${tessor_tui_fake_controller_sources})
target_link_libraries(tessor_tui_fake_controller PRIVATE tessor_tui_main)
tessor_test_support(tessor_tui_fake_controller)
tessor_test_part(tessor_tui_controller_tests SOURCES tests/main/session_test.cpp DEPS tessor_testing TIMEOUT 600 PROGRAMS TESSOR_TUI_PROGRAM=tessor_tui TESSOR_TUI_FAKE_PROGRAM=tessor_tui_fake_controller)

file(GLOB TESSOR_TUI_TEXT_SEEDS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/data/main/text_seeds/*.bin)
tessor_fuzzer(tessor_tui_text_fuzz SOURCES tests/main/fuzz_text.cpp DEPS tessor_tui_main SEEDS ${TESSOR_TUI_TEXT_SEEDS})
