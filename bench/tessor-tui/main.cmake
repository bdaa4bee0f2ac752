# Case main: the controller program (typing in Settings against nano, idle
# cost against htop, the Logs view on a 16 MiB job.log, the 400 x 160
# snapshot against a Python generator). See main_run.sh.
if(TARGET tessor_tui_main AND TARGET tessor_tui)
  add_executable(tessor_tui_main_bench ${CMAKE_CURRENT_LIST_DIR}/main_bench.cpp)
  target_link_libraries(tessor_tui_main_bench PRIVATE tessor_tui_main)
  add_custom_target(bench_tessor_tui_main
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/main_run.sh $<TARGET_FILE:tessor_tui> $<TARGET_FILE:tessor_tui_main_bench>
            ${CMAKE_BINARY_DIR}/bench-data/tessor-tui-main
    DEPENDS tessor_tui tessor_tui_main_bench
    USES_TERMINAL)
endif()
