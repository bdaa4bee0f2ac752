# Tests of the controller's process glue with the stand-ins of the runtime and
# the visual workspace (tests/stubs), run by /usr/bin/python3 -P.
tessor_test_part(tessor_tui_controller_tests
  SOURCES tests/glue/standins_test.cpp
  DEPS tessor_base tessor_json tessor_testing)
