# Case member-hashing: the SHA-256 member hashing of the viewer frame check
# (base::sha256::file_hex in 65,536-byte blocks) over one 4 GiB file,
# against sha256sum on the same file. See member_hashing_run.sh.
if(TARGET tessor_tui_remote_replies)
  add_executable(member_hashing_bench ${CMAKE_CURRENT_LIST_DIR}/member_hashing_bench.cpp)
  target_link_libraries(member_hashing_bench PRIVATE tessor_base)
  add_custom_target(bench_member_hashing
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/member_hashing_run.sh $<TARGET_FILE:member_hashing_bench> ${CMAKE_BINARY_DIR}/bench-data/member-hashing
    DEPENDS member_hashing_bench
    USES_TERMINAL)
endif()
