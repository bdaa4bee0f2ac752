# Saved runs and read-only run viewers (tessor_tui_run_view): run records,
# the known run stores, viewer records with their identity pins and the
# requests of the Runs browser.
tessor_library(tessor_tui_run_view
  SOURCES src/run_view/run_record.cpp src/run_view/saved_runs.cpp src/run_view/viewer.cpp src/run_view/identity.cpp src/run_view/request_service.cpp src/run_view/browser.cpp
  DEPS tessor_tui_lists tessor_tui_local_progress tessor_tui_companion tessor_tui_common tessor_tui_toml tessor_json tessor_base fmt::fmt)

tessor_test_part(tessor_tui_area_tests
  SOURCES tests/run_view/run_record_test.cpp tests/run_view/saved_runs_test.cpp tests/run_view/viewer_test.cpp tests/run_view/identity_test.cpp tests/run_view/request_service_test.cpp tests/run_view/browser_test.cpp
  DEPS tessor_tui_run_view tessor_tui_job tessor_testing TIMEOUT 120)
