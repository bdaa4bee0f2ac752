# Case toml-edit: the format-preserving TOML document against tomlkit on a
# 1 MB configuration, and one editor keystroke with redraw on a 1 MiB draft.
# See toml_edit_run.sh.
if(TARGET tessor_tui_toml AND TARGET tessor_tui_editor)
  add_executable(toml_edit_bench ${CMAKE_CURRENT_LIST_DIR}/toml_edit_bench.cpp)
  target_link_libraries(toml_edit_bench PRIVATE tessor_tui_toml tessor_tui_editor)
  add_custom_target(bench_toml_edit
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/toml_edit_run.sh $<TARGET_FILE:toml_edit_bench> ${CMAKE_BINARY_DIR}/bench-data/toml-edit
    DEPENDS toml_edit_bench
    USES_TERMINAL)
endif()
