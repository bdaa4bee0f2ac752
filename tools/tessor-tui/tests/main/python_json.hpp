// The reference text of a JSON document the controller wrote: what
// /usr/bin/python3's json.dumps(indent=2, sort_keys=True, ensure_ascii=False)
// makes of the file, with a final line feed.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support/files.hpp"

namespace tessor_tui::main::testing {

inline std::string python_canonical(const std::filesystem::path& file) {
  const auto run = test_support::run_command(
      "/usr/bin/python3 -P -c 'import json,sys; d=json.load(open(sys.argv[1],encoding=\"utf-8\")); "
      "sys.stdout.write(json.dumps(d, indent=2, sort_keys=True, ensure_ascii=False) + \"\\n\")' '" +
      file.string() + "'");
  EXPECT_EQ(run.status, 0);
  return run.out;
}

}  // namespace tessor_tui::main::testing
