// Where a test finds its committed fixtures, the source tree and the build tree.
// The paths live in one small generated source per test program, so the test
// sources themselves compile the same in every checkout and share cache entries.
#pragma once
extern "C" const char tessor_test_data_dir[];
extern "C" const char tessor_source_dir[];
extern "C" const char tessor_binary_dir[];
#define TESSOR_TEST_DATA_DIR tessor_test_data_dir
#define TESSOR_SOURCE_DIR tessor_source_dir
#define TESSOR_BINARY_DIR tessor_binary_dir
