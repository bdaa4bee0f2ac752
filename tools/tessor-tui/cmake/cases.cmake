# The case browser (catalog worker, keys, folder browser, creation command,
# drawing) and the catalog entry texts it and the plot screens list.
find_package(fmt REQUIRED)
tessor_library(tessor_tui_cases
  SOURCES src/cases/worker.cpp src/cases/queries.cpp src/cases/keys.cpp src/cases/draw.cpp
  DEPS tessor_tui_local_progress tessor_tui_plotsettings tessor_tui_rows tessor_tui_guide tessor_tui_common tessor_tui_term tessor_json
       tessor_base fmt::fmt)

tessor_test_part(tessor_tui_area_tests
  SOURCES tests/plotsettings/entries_test.cpp tests/cases/worker_test.cpp tests/cases/keys_test.cpp
          tests/cases/draw_test.cpp
  DEPS tessor_tui_cases tessor_testing TIMEOUT 120)
