# Case case-detail: one frame of the case browser's details on a 2 MB case
# object, against jq . | fold -w 80. See case_detail_run.sh.
if(TARGET tessor_tui_cases)
  add_executable(case_detail_bench ${CMAKE_CURRENT_LIST_DIR}/case_detail_bench.cpp)
  target_link_libraries(case_detail_bench PRIVATE tessor_tui_cases)
  add_custom_target(bench_case_detail
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/case_detail_run.sh $<TARGET_FILE:case_detail_bench> ${CMAKE_BINARY_DIR}/bench-data/case-detail
    DEPENDS case_detail_bench
    USES_TERMINAL)
endif()
