# Case nodes-redraw: one 120 x 36 frame of the Nodes panel with a full job
# list (50 jobs) and of the job details with a full progress report, against
# a Python drawing of the same rows into a character grid. See
# nodes_redraw_run.sh.
if(TARGET tessor_tui_node_ui)
  add_executable(nodes_redraw_bench ${CMAKE_CURRENT_LIST_DIR}/nodes_redraw_bench.cpp)
  target_link_libraries(nodes_redraw_bench PRIVATE tessor_tui_node_ui)
  add_custom_target(bench_nodes_redraw
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/nodes_redraw_run.sh $<TARGET_FILE:nodes_redraw_bench>
    DEPENDS nodes_redraw_bench
    USES_TERMINAL)
endif()
