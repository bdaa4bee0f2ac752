# The companion bridge's documents and utilities (tessor_tui_companion), the
# local job folder and its records (tessor_tui_job) and the readers of the
# runtime's progress metadata (tessor_tui_local_progress).
tessor_library(tessor_tui_companion
  SOURCES src/companion/requests.cpp src/companion/files.cpp src/companion/response.cpp src/companion/session.cpp src/companion/reopen.cpp src/companion/workspace.cpp
          src/companion/downscale_request.cpp src/companion/request_document.cpp src/companion/request_claim.cpp
          src/companion/receipts.cpp src/main/checks/id_checks.cpp src/main/panels/session_scan.cpp
          src/main/workspace/companion_control.cpp
  DEPS tessor_json tessor_base fmt::fmt)

tessor_library(tessor_tui_job
  SOURCES src/job/folder.cpp src/job/memory.cpp src/job/launch.cpp
  DEPS tessor_tui_companion tessor_json tessor_base fmt::fmt)

tessor_library(tessor_tui_local_progress
  SOURCES src/local_progress/timestamps.cpp src/local_progress/metadata.cpp src/local_progress/progress_event.cpp src/local_progress/pipeline.cpp src/local_progress/summary.cpp src/local_progress/loader.cpp src/local_progress/job_documents.cpp
          src/main/panels/run_summary_times.cpp
  DEPS tessor_tui_lists tessor_tui_toml tessor_tui_job tessor_tui_companion tessor_json tessor_base fmt::fmt)

tessor_test_part(tessor_tui_area_tests
  SOURCES tests/companion/requests_test.cpp tests/companion/files_test.cpp tests/companion/response_test.cpp tests/companion/session_test.cpp tests/companion/reopen_test.cpp tests/companion/workspace_test.cpp
          tests/companion/request_document_test.cpp tests/companion/request_claim_test.cpp tests/companion/receipts_test.cpp
          tests/job/folder_test.cpp tests/job/memory_test.cpp tests/job/launch_test.cpp tests/local_progress/timestamps_test.cpp tests/local_progress/metadata_test.cpp tests/local_progress/progress_event_test.cpp tests/local_progress/pipeline_test.cpp tests/local_progress/summary_test.cpp tests/local_progress/loader_test.cpp tests/local_progress/job_documents_test.cpp
  DEPS tessor_tui_local_progress tessor_tui_job tessor_tui_companion tessor_testing tessor_testing_regex TIMEOUT 120)
