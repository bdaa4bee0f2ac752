# Plot settings: the built-in plot presets (compiled in from
# src/plotsettings/plot_presets.json), the plot sidecar, product labels, the
# product catalogue query and the Plots dialog (library
# tessor_tui_plotsettings, include root tessor_tui/plotsettings/).
set(tessor_tui_plot_presets_source ${CMAKE_CURRENT_BINARY_DIR}/plot_presets_document.cpp)
add_custom_command(OUTPUT ${tessor_tui_plot_presets_source}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${CMAKE_CURRENT_SOURCE_DIR}/src/plotsettings/plot_presets.json
          -DOUTPUT=${tessor_tui_plot_presets_source} -DNAMESPACE=tessor_tui::plotsettings
          -DFUNCTION=plot_presets_document -P ${CMAKE_CURRENT_SOURCE_DIR}/scripts/embed_document.cmake
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/plotsettings/plot_presets.json
          ${CMAKE_CURRENT_SOURCE_DIR}/scripts/embed_document.cmake
  COMMENT "Embedding the plot preset document"
  VERBATIM)

tessor_library(tessor_tui_plotsettings
  SOURCES src/plotsettings/entries.cpp src/plotsettings/products.cpp src/plotsettings/presets.cpp
          src/plotsettings/sidecar.cpp src/plotsettings/catalog.cpp
          src/plotsettings/dialog.cpp src/plotsettings/grid_ids.cpp src/main/panels/product_rows.cpp
  DEPS tessor_tui_rows tessor_tui_common tessor_tui_toml tessor_tui_term tessor_json tessor_base fmt::fmt)
# Generated: compiled on its own, outside the unity batches.
tessor_library_sources(tessor_tui_plotsettings SOURCES ${tessor_tui_plot_presets_source})

tessor_test_part(tessor_tui_area_tests
  SOURCES tests/plotsettings/products_test.cpp tests/plotsettings/presets_test.cpp
          tests/plotsettings/sidecar_test.cpp tests/plotsettings/catalog_test.cpp
          tests/plotsettings/dialog_test.cpp tests/plotsettings/grid_ids_test.cpp
  DEPS tessor_tui_plotsettings tessor_testing TIMEOUT 120)
