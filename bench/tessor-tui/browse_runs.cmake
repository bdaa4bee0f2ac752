# Case browse-runs: a local Runs listing over 4,096 job folders with 50
# accepted runs whose records each walk a 64 MiB events tail, against a
# Python reference doing the same reads. See browse_runs_run.sh.
if(TARGET tessor_tui_run_view)
  add_executable(browse_runs_bench ${CMAKE_CURRENT_LIST_DIR}/browse_runs_bench.cpp)
  target_link_libraries(browse_runs_bench PRIVATE tessor_tui_run_view)
  add_custom_target(bench_browse_runs
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/browse_runs_run.sh $<TARGET_FILE:browse_runs_bench> ${CMAKE_BINARY_DIR}/bench-data/browse-runs
    DEPENDS browse_runs_bench
    USES_TERMINAL)
endif()
