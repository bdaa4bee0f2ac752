# Research workspaces: reading the research catalogue and the hardware
# profiles with their look-ups, the configuration model and detail text, and
# the number and warm-bubble helpers of the initial-state editor (library
# tessor_tui_research, include root tessor_tui/research/); the research
# browser's navigation, filter and screen (library
# tessor_tui_research_browser, include root tessor_tui/research_browser/).
find_package(fmt REQUIRED)
tessor_library(tessor_tui_research
  SOURCES src/research/documents.cpp src/research/configuration.cpp src/research/number_helpers.cpp
          src/research/builtin_documents.cpp
  DEPS tessor_tui_research_documents tessor_tui_plotsettings tessor_tui_toml tessor_json tessor_base)

tessor_library(tessor_tui_research_browser
  SOURCES src/research_browser/navigation.cpp src/research_browser/keys.cpp src/research_browser/draw.cpp
  DEPS tessor_tui_research tessor_tui_rows tessor_tui_plotsettings tessor_tui_common tessor_tui_term tessor_json
       tessor_base)

tessor_test_part(tessor_tui_area_tests
  SOURCES tests/research/documents_test.cpp tests/research/configuration_test.cpp
          tests/research/number_helpers_test.cpp
  DEPS tessor_tui_research tessor_testing TIMEOUT 120)

tessor_test_part(tessor_tui_area_tests
  SOURCES tests/research_browser/navigation_test.cpp tests/research_browser/filter_reference_test.cpp
          tests/research_browser/keys_test.cpp tests/research_browser/draw_test.cpp
  DEPS tessor_tui_research_browser tessor_testing TIMEOUT 300)

# Read-only captures of the research browser by the controller program, and
# the research journey in tmux.
tessor_test_part(tessor_tui_controller_tests
  SOURCES tests/research_browser/snapshot_test.cpp tests/research_browser/journey_test.cpp
  DEPS tessor_json tessor_testing TIMEOUT 300 PROGRAMS TESSOR_TUI_PROGRAM=tessor_tui)
