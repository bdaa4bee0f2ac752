# Case nest-edit: removing a nest and adding a child on a 1 MB configuration
# with 300 [[domain]] tables, against tomlkit making the same edits. See
# nest_edit_run.sh.
if(TARGET tessor_tui_domains)
  add_executable(nest_edit_bench ${CMAKE_CURRENT_LIST_DIR}/nest_edit_bench.cpp)
  target_link_libraries(nest_edit_bench PRIVATE tessor_tui_domains tessor_tui_toml)
  add_custom_target(bench_nest_edit
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/nest_edit_run.sh $<TARGET_FILE:nest_edit_bench> ${CMAKE_BINARY_DIR}/bench-data/nest-edit
    DEPENDS nest_edit_bench
    USES_TERMINAL)
endif()
