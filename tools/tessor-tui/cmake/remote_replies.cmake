# Checks of node replies before anything of them is shown: authority
# documents and producer bindings, the per-kind reply checks, the viewer
# frame verification against the local cache (tessor_tui_remote_replies).
tessor_library(tessor_tui_remote_replies
  SOURCES src/remote/authority.cpp src/remote/frame_verification.cpp src/remote/replies.cpp src/remote/artifact_replies.cpp
  DEPS tessor_tui_remote tessor_tui_local_progress tessor_json tessor_base fmt::fmt)

tessor_test_part(tessor_tui_area_tests
  SOURCES tests/remote/authority_test.cpp tests/remote/frame_verification_test.cpp tests/remote/replies_test.cpp tests/remote/artifact_replies_test.cpp
          tests/remote/node_requests_end_to_end_test.cpp
  DEPS tessor_tui_remote_replies tessor_testing TIMEOUT 120)

# The run viewers' node requests over the remote area (tessor_tui_remote_viewer).
tessor_library(tessor_tui_remote_viewer
  SOURCES src/remote/viewer_node_service.cpp
  DEPS tessor_tui_remote_replies tessor_tui_run_view tessor_tui_remote tessor_json tessor_base fmt::fmt)

tessor_test_part(tessor_tui_area_tests
  SOURCES tests/remote/viewer_node_service_test.cpp
  DEPS tessor_tui_remote_viewer tessor_testing TIMEOUT 120)

# Fuzz target over the readers of documents other programs write: companion
# request files, node job logs with their reply checks, and the saved-node
# store; its seeds are written by tests/data/remote/make_document_seeds.py.
file(GLOB TESSOR_TUI_DOCUMENT_SEEDS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/data/remote/document_seeds/*.bin)
tessor_fuzzer(tessor_tui_documents_fuzz SOURCES tests/remote/fuzz_documents.cpp
  DEPS tessor_tui_remote_replies tessor_tui_companion tessor_testing SEEDS ${TESSOR_TUI_DOCUMENT_SEEDS})
