# The controller's execution target: the target document, target selection
# and request checks, map plan opening and the ERA5 provider edit. Part of
# tessor_tui_main (declared in main.cmake, which is read before this file).
tessor_library_sources(tessor_tui_main SOURCES src/main/targets/execution_target.cpp src/main/targets/map_plan.cpp
                                            src/main/targets/era5_provider.cpp)

tessor_test_part(tessor_tui_controller_tests
  SOURCES tests/main/targets/execution_target_test.cpp tests/main/targets/map_plan_test.cpp
          tests/main/targets/era5_provider_test.cpp
  DEPS tessor_tui_main tessor_testing TIMEOUT 120)
