# The visual workspace's control requests served from the controller's
# per-turn update: the claim pass and routing, the local launches and setup
# requests, the downscale answers, the run browser and the workspace status.
# Part of tessor_tui_main (declared in main.cmake, which is read first).
target_sources(tessor_tui_main PRIVATE src/main/serve/companion_requests.cpp src/main/serve/local_requests.cpp
                                       src/main/serve/downscale_answers.cpp src/main/serve/run_browser.cpp
                                       src/main/serve/workspace_status.cpp src/main/serve/status_writer.cpp
                                       src/main/serve/node_actions.cpp)

tessor_test(tessor_tui_serve_tests
  SOURCES tests/main/serve/serve_test.cpp tests/main/serve/headless_test.cpp
          tests/main/serve/exactly_once_test.cpp tests/main/serve/node_actions_test.cpp
  DEPS tessor_tui_main tessor_testing TIMEOUT 300)
tessor_test_program_path(tessor_tui_serve_tests TESSOR_TUI_PROGRAM tessor_tui)
