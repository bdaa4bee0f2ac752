// Where the WRF tests find their committed fixtures.
#pragma once

#include <string>

inline const std::string kData = TESSOR_TEST_DATA_DIR;
