# Remote nodes: the node profile record, its form fields, connection identity
# and validation.
tessor_library(tessor_tui_remote SOURCES src/remote/node_profile.cpp DEPS tessor_json tessor_base fmt::fmt)
