// Case nest-edit: on a 1 MB configuration, the nest removal (parse, tree
// checks, new text) followed by the parse of its result and a new child nest
// written through the Add child form, as the Domains screen does them.
//   nest_edit_bench CONFIG.toml REPEAT OUT_PREFIX
// Prints the median wall and CPU milliseconds of the removal alone, of the
// whole edit with the form opened on the removal's document, and of the whole
// edit with the form reading the removal's text again (its bytes must be the
// same), and writes the texts after the removal and after the addition.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tessor_tui/domains/forms.hpp"
#include "tessor_tui/domains/nests.hpp"
#include "bench_timing.hpp"

namespace dm = tessor_tui::domains;

namespace {

using tessor_tui_bench::median_ms;
using tessor_tui_bench::Timing;
using tessor_tui_bench::write;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "nest_edit_bench: %s\n", what.c_str());
  std::exit(1);
}

// The nest removed: the 101st [[domain]] table, a leaf under d001.
constexpr std::size_t kRemovedIndex = 100;

dm::NestRemovalPlan remove_nest(const std::string& text) {
  auto plan = dm::plan_nest_removal(text, kRemovedIndex);
  if (!plan) fail(plan.error());
  return std::move(*plan);
}

// The Add child form on the text after the removal: with the removal's
// document (as the Domains screen keeps it), or read again from the text.
std::string add_child(dm::NestRemovalPlan plan, bool reread) {
  auto form =
      reread ? dm::open_nest_form(std::move(plan.new_text), 0, dm::NestEditKind::AddChild)
             : dm::open_nest_form(std::move(plan.new_text), std::move(plan.document), 0, dm::NestEditKind::AddChild);
  if (!form) fail(form.error());
  for (auto [key, value] : {std::pair{"nx", "91"},
                            {"ny", "91"},
                            {"parent_grid_ratio", "3"},
                            {"parent_time_step_ratio", "3"},
                            {"i_parent_start", "10"},
                            {"j_parent_start", "12"},
                            {"history_interval_s", "900"}}) {
    auto field = std::ranges::find(form->fields, std::string_view(key), &dm::NestField::key);
    if (field == form->fields.end()) fail(std::string("no field ") + key);
    field->text = value;
  }
  auto edited = dm::apply_domain_edits(*form);
  if (!edited) fail(edited.error());
  return std::move(*edited);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: nest_edit_bench CONFIG.toml REPEAT OUT_PREFIX\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const int repeat = std::max(1, std::atoi(argv[2]));
  const std::string out = argv[3];

  std::string removed;
  const Timing removal = median_ms(repeat, [&] { removed = remove_nest(text).new_text; });
  write(out + ".remove.toml", removed);
  std::string added;
  const Timing whole = median_ms(repeat, [&] { added = add_child(remove_nest(text), false); });
  write(out + ".edit.toml", added);
  std::string reread;
  const Timing whole_reread = median_ms(repeat, [&] { reread = add_child(remove_nest(text), true); });
  if (reread != added) fail("the edit read again from the text differs from the edit on the kept document");
  std::printf("remove %.3f %.3f\nedit %.3f %.3f\nedit_reread %.3f %.3f\ndraft_bytes %zu\n", removal.wall, removal.cpu,
              whole.wall, whole.cpu, whole_reread.wall, whole_reread.cpu, text.size());
  return 0;
}
