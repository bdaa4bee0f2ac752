# Case history: WRF history discovery over 20,000 entries holding 512
# history files, against find + head reading the same headers. See
# history_run.sh.
if(TARGET tessor_tui_guide)
  add_executable(history_bench ${CMAKE_CURRENT_LIST_DIR}/history_bench.cpp)
  target_link_libraries(history_bench PRIVATE tessor_tui_guide)
  add_custom_target(bench_history
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/history_run.sh $<TARGET_FILE:history_bench> ${CMAKE_BINARY_DIR}/bench-data/history
    DEPENDS history_bench
    USES_TERMINAL)
endif()
