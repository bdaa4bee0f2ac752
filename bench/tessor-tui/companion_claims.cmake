# Case companion-claims: one claim pass over 0, 1k, 10k and 100k already
# answered request files, against a Python os.scandir + json reference doing
# the same checks; and the p99 of status.json publishing (fsync) on the
# build's file system and on tmpfs. See companion_claims_run.sh.
if(TARGET tessor_tui_main)
  add_executable(companion_claims_bench ${CMAKE_CURRENT_LIST_DIR}/companion_claims_bench.cpp)
  target_link_libraries(companion_claims_bench PRIVATE tessor_tui_main tessor_tui_companion)
  add_custom_target(bench_companion_claims
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/companion_claims_run.sh $<TARGET_FILE:companion_claims_bench> ${CMAKE_BINARY_DIR}/bench-data/companion-claims
    DEPENDS companion_claims_bench
    USES_TERMINAL)
endif()
