# Case local-job-load: loading a finished local forecast job (identity chain,
# configuration, 2 MB of events, progress record) and its live snapshot,
# against a Python reference doing the same reads and parses. See
# local_job_load_run.sh.
if(TARGET tessor_tui_local_progress)
  add_executable(local_job_load_bench ${CMAKE_CURRENT_LIST_DIR}/local_job_load_bench.cpp)
  target_link_libraries(local_job_load_bench PRIVATE tessor_tui_local_progress tessor_tui_job)
  add_custom_target(bench_local_job_load
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/local_job_load_run.sh $<TARGET_FILE:local_job_load_bench>
            ${CMAKE_BINARY_DIR}/bench-data/local-job-load
    DEPENDS local_job_load_bench
    USES_TERMINAL)
endif()
