# Case research-filter: one keystroke of the research browser's filter at the
# root (all 12 families, each with its whole subtree text) over the built-in
# catalogue, against a Python implementation of the same rule over the same
# JSON. See research_filter_run.sh.
if(TARGET tessor_tui_research_browser)
  add_executable(research_filter_bench ${CMAKE_CURRENT_LIST_DIR}/research_filter_bench.cpp)
  target_link_libraries(research_filter_bench PRIVATE tessor_tui_research_browser tessor_json)
  add_custom_target(bench_research_filter
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/research_filter_run.sh $<TARGET_FILE:research_filter_bench>
            ${CMAKE_BINARY_DIR}/bench-data/research-filter
    DEPENDS research_filter_bench
    USES_TERMINAL)
endif()
