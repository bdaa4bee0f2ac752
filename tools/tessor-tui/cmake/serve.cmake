# The visual workspace's control requests served from the controller's
# per-turn update: the claim pass and routing, the local launches and setup
# requests, the downscale answers, the run browser and the workspace status.
# Part of tessor_tui_main (declared in main.cmake, which is read first).
tessor_library_sources(tessor_tui_main SOURCES src/main/serve/companion_requests.cpp src/main/serve/local_requests.cpp
                                            src/main/serve/downscale_answers.cpp src/main/serve/run_browser.cpp
                                            src/main/serve/workspace_status.cpp src/main/serve/status_writer.cpp
                                            src/main/serve/node_actions.cpp)

tessor_test_part(tessor_tui_controller_tests
  SOURCES tests/main/serve/serve_test.cpp tests/main/serve/exactly_once_test.cpp tests/main/serve/node_actions_test.cpp
  DEPS tessor_tui_main tessor_testing TIMEOUT 300 PROGRAMS TESSOR_TUI_PROGRAM=tessor_tui)

# The built controller in its headless mode, driven by the stand-ins. It runs
# in the area tests: a plain test of the controller tests shares its suite
# name, and one program takes one fixture per suite.
tessor_test_part(tessor_tui_area_tests SOURCES tests/main/serve/headless_test.cpp
  DEPS tessor_tui_job tessor_testing TIMEOUT 300 PROGRAMS TESSOR_TUI_PROGRAM=tessor_tui)
