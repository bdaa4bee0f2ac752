// The precompiled header of every test program: the paths of test_paths.h
// and the headers that most test sources include. Each source still includes
// what it uses; this only spares every unit the parsing of GoogleTest and
// the common standard headers, which is most of the compile time of a small
// test source. (fmt stays out: whether FMT_SHARED is defined depends on the
// program's libraries, and the header must be the same for every program.)
#include "test_paths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>
