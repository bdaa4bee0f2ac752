# Tests of the plot product labels and the Plots dialog's candidate list
# rules (library tessor_tui_plotsettings, declared with the catalog entry
# texts in cases.cmake).
tessor_test(tessor_tui_plotsettings_tests SOURCES tests/plotsettings/products_test.cpp
  DEPS tessor_tui_plotsettings tessor_testing)
