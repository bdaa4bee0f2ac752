// Answer checks and the runtime command built from a setup guide.
#include <algorithm>
#include <array>

#include "base/num.hpp"
#include "base/text/utf8.hpp"
#include "fmt/format.h"
#include "json/value.hpp"
#include "tessor_tui/guide/command.hpp"
#include "tessor_tui/plotsettings/sidecar.hpp"

namespace tessor_tui::guide {
namespace {

constexpr std::string_view kProfileMessage =
    "Research GPU profile must be auto, 8, 12, 16, 24 or 32. Type only the number; use 8 for an 8 GiB target.";
constexpr std::string_view kAdvancedMessage = "Advanced CLI options must be off or on.";

bool valid_profile(std::string_view answer) {
  // The match is exact, so "Auto" or "08" is refused.
  static constexpr std::array<std::string_view, 6> kProfiles{"8", "12", "16", "24", "32", "auto"};
  return std::ranges::find(kProfiles, answer) != kProfiles.end();
}

// An answer made only of blanks counts as empty.
bool empty_answer(const GuideQuestion& question) { return trimmed(question.answer).empty(); }

std::string required_message(const GuideQuestion& question) { return fmt::format("{} is required.", question.label); }

// "lat,lon" with two numbers gives a point; anything else names a boundary file.
std::string location_argument(const std::string& answer) {
  // "40.0,-105.3" becomes "--point=40.0,-105.3". "a,b.json" fails the number test and "1,2,3" has
  // a second comma, so both become "--polygon=".
  const std::size_t comma = answer.find(',');
  if (comma != std::string::npos && answer.find(',', comma + 1) == std::string::npos &&
      base::num::parse_f64(trimmed(std::string_view(answer).substr(0, comma))) &&
      base::num::parse_f64(trimmed(std::string_view(answer).substr(comma + 1)))) {
    return "--point=" + answer;
  }
  return "--polygon=" + answer;
}

// Gives the first question with this option, or null. The pointer refers into guide.questions and
// is valid only while that list is unchanged.
const GuideQuestion* question_with_option(const GuideState& guide, std::string_view option) {
  for (const GuideQuestion& question : guide.questions) {
    if (question.option == option) return &question;
  }
  return nullptr;
}

bool answered(const GuideState& guide, std::string_view option) {
  // A question that the guide does not have counts as unanswered, so callers need no separate test
  // for it.
  const GuideQuestion* question = question_with_option(guide, option);
  return question != nullptr && !empty_answer(*question);
}

bool contains(const std::vector<std::string>& arguments, std::string_view text) {
  // Compares whole arguments: "--auto-vram" does not match "--auto-vram=1".
  return std::ranges::find(arguments, text) != arguments.end();
}

// For these starts build_guide_command refuses an "--out" among the extra arguments.
bool names_configuration(GuideStart start) {
  return start == GuideStart::NewForecast || start == GuideStart::Research || start == GuideStart::FitStarter ||
         start == GuideStart::DomainTiles || start == GuideStart::Downscale;
}

// Two passes, so a missing required answer anywhere is reported before a bad GPU profile.
std::optional<std::string> phase_one(const GuideState& guide) {
  for (const GuideQuestion& question : guide.questions) {
    if (question.required && empty_answer(question)) return required_message(question);
  }
  for (const GuideQuestion& question : guide.questions) {
    // A blank profile fails too, even where the question is not marked as required.
    if (question.option == "--hardware-class" && !valid_profile(trimmed(question.answer))) {
      return std::string(kProfileMessage);
    }
  }
  return std::nullopt;
}

// Does more than check: for Research it also adds the first arguments. It must therefore run
// before the question loop of build_guide_command, so that they lead the command.
std::optional<std::string> precondition(const GuideState& guide, std::vector<std::string>& arguments) {
  switch (guide.start) {
    case GuideStart::NewForecast: {
      // Questions 1 and 2 are found by position, so changing the order of this guide's questions
      // means changing these indexes.
      const bool location = guide.questions.size() > 1 && !empty_answer(guide.questions[1]);
      const bool boundary = guide.questions.size() > 2 && !empty_answer(guide.questions[2]);
      // Equal flags mean that both were answered or neither was, and both cases are refused.
      if (location == boundary) return "Enter either center coordinates or a GeoJSON boundary file.";
      return std::nullopt;
    }
    case GuideStart::Research:
      if (!guide.research_configuration) return "Choose a research configuration first.";
      arguments.push_back("create");
      arguments.push_back(*guide.research_configuration);
      return std::nullopt;
    case GuideStart::DomainTiles: {
      // A guide with fewer than three questions gives an empty mode, which is refused below.
      const std::string mode = guide.questions.size() > 2 ? trimmed(guide.questions[2].answer) : std::string();
      if (mode != "on" && mode != "auto") return "Streaming mode must be auto or on.";
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<std::vector<std::string>> read_string_list(std::string_view text) {
  auto value = json::parse_value(text);
  if (!value) return std::nullopt;
  const json::Value::Array* array = value->as_array();
  if (array == nullptr) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(array->size());
  for (const json::Value& element : *array) {
    const std::string* item = element.as_string();
    // One element that is not a string rejects the whole list, so no argument is dropped silently.
    if (item == nullptr) return std::nullopt;
    out.push_back(*item);
  }
  return out;
}

// Looks at the current question only. build_guide_command checks the full guide again, because
// answers can depend on one another.
std::optional<std::string> check_guide_answer(const GuideState& guide) {
  // A position past the last question has nothing to check and passes.
  if (guide.current >= guide.questions.size()) return std::nullopt;
  const GuideQuestion& question = guide.questions[guide.current];
  const std::string answer = trimmed(question.answer);
  // The location may stay blank once the boundary question has an answer. This test comes before
  // the general one so that its message names both choices.
  if (guide.start == GuideStart::NewForecast && question.option == "@location" && answer.empty() &&
      (guide.questions.size() <= 2 || empty_answer(guide.questions[2]))) {
    return "Enter latitude,longitude or a GeoJSON boundary file before continuing.";
  }
  if (question.required && answer.empty()) return required_message(question);
  if (question.option == "@extra" && !answer.empty() && !read_string_list(answer)) {
    return std::string(kExtraArgumentsMessage);
  }
  // A blank answer is refused here, while build_guide_command skips blank answers.
  if (question.option == "@advanced" && answer != "on" && answer != "off") return std::string(kAdvancedMessage);
  if (question.option == "--hardware-class" && !valid_profile(answer)) return std::string(kProfileMessage);
  return std::nullopt;
}

std::filesystem::path resolve_answer_path(std::string_view answer, const std::filesystem::path& working_folder) {
  std::filesystem::path typed(trimmed(answer));
  return typed.is_absolute() ? typed : working_folder / typed;
}

std::size_t command_size_units(const std::vector<std::string>& arguments) {
  std::size_t total = 0;
  for (const std::string& argument : arguments) {
    std::size_t units = 0;
    // Counts UTF-16 units: a character from 0x10000 upwards takes two, the others one.
    for (const char32_t cp : base::utf8::decode(argument)) units += cp >= 0x10000 ? 2 : 1;
    // "ab" counts 3 + 2 * 2 = 7, and so does one character above 0xFFFF. An empty argument counts
    // 3.
    total += 3 + 2 * units;
  }
  return total;
}

// The arguments follow a fixed order: those from `precondition`, then the answers in question
// order, then those that belong to the kind of start. The first refusal ends the build and no
// partial command is returned.
std::expected<GuideCommand, std::string> build_guide_command(const GuideState& guide,
                                                             const std::filesystem::path& working_folder,
                                                             const GuideCatalog& catalog) {
  using Refusal = std::unexpected<std::string>;
  if (auto message = phase_one(guide)) return Refusal(std::move(*message));

  GuideCommand command;
  command.subcommand = std::string(guide_subcommand(guide.start));
  if (auto message = precondition(guide, command.arguments)) return Refusal(std::move(*message));

  // Held back until the end, because the history files must follow the "--" that is added after
  // all options.
  std::vector<std::string> history;
  // Worked out before the loop, so the "@auto-vram" branch does not depend on which of the two
  // questions comes first.
  const bool vram_given = answered(guide, "--vram-gib");
  for (const GuideQuestion& question : guide.questions) {
    const std::string answer = trimmed(question.answer);
    // Blank answers add nothing to the command. Required ones were already refused by phase_one.
    if (answer.empty()) continue;
    const std::string_view option = question.option;
    if (option.empty()) {
      // A question without an option gives a positional argument, so its place in the guide sets
      // its place in the command.
      command.arguments.push_back(answer);
    } else if (option == "--out") {
      const std::filesystem::path resolved = resolve_answer_path(answer, working_folder);
      std::error_code ec;
      // symlink_status does not follow links, so a link whose target is missing still counts as
      // existing.
      const bool exists =
          std::filesystem::symlink_status(resolved, ec).type() != std::filesystem::file_type::not_found && !ec;
      if (exists && guide.start == GuideStart::Downscale) {
        return Refusal("That output directory already exists. Choose a new downscaled output directory.");
      }
      // Only PlotHistory may name an output that already exists.
      if (exists && guide.start != GuideStart::PlotHistory) {
        return Refusal(
            "That configuration already exists. Choose a new filename, or open the existing file from Home.");
      }
      // This comparison relies on the order in which GuideStart is declared. A new start placed
      // before Downscale will also have its output recorded as a configuration.
      if (!exists && guide.start < GuideStart::Downscale) command.configuration_path = resolved;
      command.arguments.push_back("--out");
      command.arguments.push_back(path_text(resolved));
    } else if (option == "@location") {
      command.arguments.push_back(location_argument(answer));
    } else if (option == "@extra") {
      auto extra = read_string_list(answer);
      if (!extra) return Refusal(std::string(kExtraArgumentsMessage));
      if (names_configuration(guide.start)) {
        for (const std::string& element : *extra) {
          // Both "--out", with its value in the next element, and "--out=value" are caught. Either
          // would set a path that skipped the existence check above.
          if (element == "--out" || element.starts_with("--out=")) {
            return Refusal("Set the configuration path in its named question, not additional arguments.");
          }
        }
      }
      // Each list element stays one argument, so blanks inside an element do not split it.
      command.arguments.insert(command.arguments.end(), extra->begin(), extra->end());
    } else if (option == "@history") {
      auto files = discover_history_files(resolve_answer_path(answer, working_folder));
      if (!files) return Refusal(std::move(files.error()));
      history = std::move(*files);
    } else if (option == "@advanced") {
      // This answer is only checked; it adds no argument.
      if (answer != "on" && answer != "off") return Refusal(std::string(kAdvancedMessage));
    } else if (option == "@auto-vram") {
      // In a downscale guide a stated capacity takes precedence, and the measuring answer is
      // skipped without being checked.
      if (guide.start == GuideStart::Downscale && vram_given) continue;
      if (answer == "true") {
        command.arguments.push_back("--auto-vram");
      } else if (answer != "false") {
        return Refusal("Measure local GPU memory must be true, false, or blank.");
      }
    } else if (option == "@downscale-mode") {
      // "run" is the plain behaviour and adds nothing; only "plan" needs an argument.
      if (answer == "plan") {
        command.arguments.push_back("--dry-run");
      } else if (answer != "run") {
        return Refusal("Downscale action must be plan or run.");
      }
    } else if (option == "@accept-parent-cadence") {
      if (answer == "true") {
        command.arguments.push_back("--accept-parent-cadence");
      } else if (answer != "false") {
        return Refusal("Accept parent cadence must be true, false, or blank.");
      }
    } else {
      // Option and value form one argument, so a value that begins with "-" is not taken for
      // another option.
      command.arguments.push_back(fmt::format("{}={}", option, answer));
    }
  }

  switch (guide.start) {
    case GuideStart::FitStarter:
    case GuideStart::DomainTiles:
      command.arguments.push_back("--write");
      break;
    case GuideStart::PreparedBundle: {
      // The configuration is the second question by position. resolve_answer_path trims the
      // answer, so it can be passed on as typed.
      const std::string configuration = guide.questions.size() > 1 ? guide.questions[1].answer : std::string();
      auto settings = plotsettings::load_plot_settings(resolve_answer_path(configuration, working_folder));
      if (!settings) return Refusal(std::move(settings.error()));
      command.arguments.push_back("--render-products");
      command.arguments.push_back(std::move(settings->products));
      break;
    }
    case GuideStart::PlotHistory:
      command.arguments.push_back("--series");
      command.arguments.push_back("--engine");
      command.arguments.push_back(std::string(kNativeRenderEngine));
      // Ends the options, so a history path that begins with "-" is still read as a file.
      command.arguments.push_back("--");
      command.arguments.insert(command.arguments.end(), history.begin(), history.end());
      // Tested after the paths are added, since their number and length decide the size.
      if (command_size_units(command.arguments) > kCommandSizeBudget) {
        return Refusal(
            "The history paths exceed the Windows command-size budget. Choose a smaller domain/date folder.");
      }
      break;
    case GuideStart::Downscale:
      if (guide.child_config_sha256) {
        command.arguments.push_back(fmt::format("--child-config-sha256={}", *guide.child_config_sha256));
      }
      // Equal means that both were answered or neither was; exactly one is needed.
      if (answered(guide, "--point") == answered(guide, "--child-config")) {
        return Refusal("Choose either child centre coordinates or an existing child configuration.");
      }
      // The loop adds no "--auto-vram" from its own question when a capacity is given, so this
      // catches one that came in another way, such as the additional arguments.
      if (contains(command.arguments, "--auto-vram") && vram_given) {
        return Refusal(
            "Measuring this GPU and declaring a capacity are two answers to one budget. Leave the capacity blank, or "
            "set Measure local GPU to false.");
      }
      if (answered(guide, "--parent-restart") && answered(guide, "--parent-namelist")) {
        return Refusal("Choose either an Tessor parent restart or a stock-WRF parent namelist.");
      }
      // Searching the built arguments finds the cadence option whether it came from its question
      // or from the additional arguments.
      if (answered(guide, "--max-boundary-interval-seconds") &&
          contains(command.arguments, "--accept-parent-cadence")) {
        return Refusal("Choose a maximum boundary interval or accept the archive cadence, not both.");
      }
      break;
    default:
      break;
  }
  command.title = guide_start_label(guide, catalog);
  return command;
}

// Quotes for a POSIX shell. A single quote cannot stand inside single quotes, so the text is
// closed, an escaped quote added and the text opened again: it's becomes 'it'\''s'. An empty
// argument becomes '' and stays visible.
std::string quote_argument(std::string_view argument) {
  std::string out = "'";
  for (const char c : argument) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string quote_arguments(const std::vector<std::string>& elements) {
  std::string out;
  for (const std::string& element : elements) {
    // Even an empty element adds two quotes, so `out` is empty only before the first one and no
    // separator is lost.
    if (!out.empty()) out += ' ';
    out += quote_argument(element);
  }
  return out;
}

std::string guide_command_display(const std::filesystem::path& python, const GuideCommand& command) {
  std::vector<std::string> elements{path_text(python), "-m", "nimbra.cli", command.subcommand};
  // The arguments keep the order in which they were built, so the text shows the same sequence as
  // `command`.
  elements.insert(elements.end(), command.arguments.begin(), command.arguments.end());
  return quote_arguments(elements);
}

}  // namespace tessor_tui::guide
