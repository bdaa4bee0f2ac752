// Times keystrokes of the research browser's filter at the root over the
// built-in catalogue: each keystroke appends one character of the query and
// builds the root row list (12 families, each matched with its whole
// subtree text).
//   research_filter_bench documents DIR         writes DIR/catalogue.json and DIR/descriptors.json
//   research_filter_bench keys QUERY REPEAT     -> "index_ms keystroke_median_ms keystroke_cpu_ms rows..."
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_timing.hpp"
#include "json/writer.hpp"
#include "tessor_tui/research/embedded_documents.hpp"
#include "tessor_tui/research_browser/navigation.hpp"

namespace rb = tessor_tui::research_browser;

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "documents") {
    const std::string dir = argv[2];
    tessor_tui_bench::write(dir + "/catalogue.json", std::string(tessor_tui::research::embedded_research_catalogue()));
    json::Value::Array all;
    for (const rb::FamilyDescriptor& d : tessor_tui::main::task_modes()) {
      json::Value::Object o;
      o.emplace("id", std::string(d.id));
      o.emplace("title", std::string(d.title));
      o.emplace("tagline", std::string(d.tagline));
      o.emplace("keywords", std::string(d.keywords));
      all.emplace_back(std::move(o));
    }
    tessor_tui_bench::write(dir + "/descriptors.json", json::to_text(json::Value(std::move(all))));
    return 0;
  }
  if (argc != 4 || std::string(argv[1]) != "keys") {
    std::fprintf(stderr, "usage: research_filter_bench documents DIR | keys QUERY REPEAT\n");
    return 2;
  }
  const std::string query = argv[2];
  const int repeat = std::atoi(argv[3]);
  // The first use reads the document and composes the cached texts.
  const auto index_time = tessor_tui_bench::median_ms(1, [] { (void)rb::builtin_research_index(); });
  const rb::ResearchIndex& index = rb::builtin_research_index();
  std::vector<std::size_t> counts;
  std::size_t sink = 0;
  // One keystroke: the next character of the query, then the root rows.
  const auto keystrokes = tessor_tui_bench::median_ms(repeat, [&] {
    rb::ResearchBrowserState state;
    for (char c : query) {
      rb::append_research_filter(state, std::string_view(&c, 1));
      sink += rb::research_browser_rows(index, state).size();
    }
  });
  rb::ResearchBrowserState state;
  for (char c : query) {
    rb::append_research_filter(state, std::string_view(&c, 1));
    counts.push_back(rb::research_browser_rows(index, state).size());
  }
  const double per_key = keystrokes.wall / static_cast<double>(query.size());
  const double per_key_cpu = keystrokes.cpu / static_cast<double>(query.size());
  std::printf("%.4f %.5f %.5f", index_time.wall, per_key, per_key_cpu);
  for (std::size_t n : counts) std::printf(" %zu", n);
  std::printf("\n");
  return sink == 0 ? 1 : 0;
}
