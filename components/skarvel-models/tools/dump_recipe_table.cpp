// Writes the plot recipe table as JSON to standard output; the committed
// review copy lives in tests/data/plot_recipe_table.json.
#include <cstdio>

#include "skarvel/models/recipe_json.hpp"

int main() {
  const std::string text = skarvel::models::plot_recipe_table_json();
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : 1;
}
