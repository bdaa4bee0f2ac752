# Plot settings: product labels and the Plots dialog's candidate list rules.
tessor_library(tessor_tui_plotsettings SOURCES src/plotsettings/products.cpp DEPS tessor_tui_term tessor_base)
tessor_test(tessor_tui_plotsettings_tests SOURCES tests/plotsettings/products_test.cpp
  DEPS tessor_tui_plotsettings tessor_testing)
