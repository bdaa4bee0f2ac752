# The source date calendar: the availability query child, date texts,
# keys and drawing.
find_package(fmt REQUIRED)
tessor_library(tessor_tui_calendar
  SOURCES src/calendar/dates.cpp src/calendar/query.cpp src/calendar/keys.cpp src/calendar/draw.cpp
  DEPS tessor_tui_common tessor_tui_term tessor_json tessor_base fmt::fmt)

tessor_test_part(tessor_tui_area_tests
  SOURCES tests/calendar/dates_test.cpp tests/calendar/calendar_test.cpp tests/calendar/draw_test.cpp
  DEPS tessor_tui_calendar tessor_testing TIMEOUT 120)
