# The CDS key panel: the runtime's credential command (the key only on the
# child's standard input, every buffer that held it wiped) and the panel's
# state, worker, keys and texts.
tessor_library(tessor_tui_cds_credentials NO_GROUP
  SOURCES src/cds_credentials/secret_text.cpp src/cds_credentials/cds_command.cpp src/cds_credentials/cds_panel.cpp
          src/cds_credentials/controller_services.cpp
  DEPS tessor_tui_shared_glue tessor_tui_main tessor_tui_term tessor_json tessor_base)

tessor_test_part(tessor_tui_controller_tests
  SOURCES tests/cds_credentials/cds_command_test.cpp tests/cds_credentials/cds_panel_test.cpp
          tests/cds_credentials/controller_services_test.cpp
  DEPS tessor_tui_cds_credentials tessor_testing TIMEOUT 120)
