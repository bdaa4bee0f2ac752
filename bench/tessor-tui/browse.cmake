# Case browse: the controller's file browser on a folder of 10,000 entries,
# 1,000 Down keys sent at once under tmux, against less scrolling a
# 10,000-line listing of the same folder with 1,000 j; also the bytes the
# program writes per key against two rows' worth. See browse_run.py.
if(TARGET tessor_tui)
  add_custom_target(bench_tessor_tui_browse
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/browse_run.py $<TARGET_FILE:tessor_tui>
            ${CMAKE_BINARY_DIR}/bench-data/tessor-tui-browse
    DEPENDS tessor_tui
    USES_TERMINAL)
endif()
