# Remote nodes: the node profile record, its form fields, connection identity
# and validation; node requests, the node store, the remote command line and
# the request lifecycle, with the table of live workers that the process ends
# on its way out.
tessor_library(tessor_tui_remote
  SOURCES src/remote/node_profile.cpp src/remote/node_request.cpp src/remote/node_store.cpp src/remote/remote_argv.cpp
          src/remote/request_lifecycle.cpp src/remote/live_workers.cpp
  DEPS tessor_tui_lists tessor_tui_job tessor_tui_common tessor_json tessor_base fmt::fmt)

tessor_test_part(tessor_tui_area_tests
  SOURCES tests/remote/node_request_test.cpp tests/remote/node_store_test.cpp tests/remote/remote_argv_test.cpp
          tests/remote/request_lifecycle_test.cpp
  DEPS tessor_tui_remote tessor_testing tessor_testing_regex TIMEOUT 120)
