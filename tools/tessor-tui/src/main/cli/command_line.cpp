// tui_main: start-up, the command line and the four modes.
#include "tessor_tui/main/cli/command_line.hpp"

#include <unistd.h>

#include <sys/stat.h>

#include <thread>

#include "base/text/debug_quote.hpp"
#include "base/env.hpp"
#include "base/fs.hpp"
#include "base/memory/out_of_memory.hpp"
#include "base/result.hpp"
#include "tessor_tui/main/input/commands.hpp"
#include "tessor_tui/main/state/controller_log.hpp"
#include "tessor_tui/main/services/desktop_services.hpp"
#include "tessor_tui/main/input/input.hpp"
#include "tessor_tui/main/session/session.hpp"
#include "tessor_tui/main/snapshot/snapshot.hpp"
#include "tessor_tui/main/tick/tick.hpp"
#include "tessor_tui/main/workspace/companion_control.hpp"
#include "tessor_tui/main/text/widgets.hpp"
#include "tessor_tui/term/exit_guard.hpp"

namespace tessor_tui::main {

namespace {

// Written by hand and not derived from the parser: read_arguments and run decide what is accepted,
// so a changed option, default or screen name has to be changed here as well.
constexpr const char* kHelpText =
    "Visual workspace: --companion PATH (or TESSOR_COMPANION); --open-companion opens it at startup.\n"
    "\n"
    "Desktop controller: --headless-companion opens the visual workspace without an interactive terminal. It keeps "
    "an owned forecast running after the window closes. --desktop-console asks for the full terminal workspace in "
    "a hidden console window; Linux has none, so the controller then runs without a terminal window, as "
    "--headless-companion alone does.\n"
    "\n"
    "Node profiles: --nodes-file ABSOLUTE_JSON selects one explicit profile store; --connect-node opens Nodes and "
    "probes its active profile without starting a forecast.\n"
    "\n"
    "Progress window: --show-progress connects the active saved node and opens its current job status without "
    "starting a forecast.\n"
    "\n"
    "Tessor terminal workspace (2.7.5 preview)\n"
    "Usage: tessor-tui [--config FILE] [--python EXECUTABLE] [--output DIR] [--saved-runs DIR] [--prepared DIR] "
    "[--geog-root DIR]\n"
    "\n"
    "Start with W Research to choose a weather question and configuration. I Scenario edits initial-state warm "
    "bubbles; D Domains edits following and tracking in an open configuration. Open existing or Continue forecast "
    "resumes your own workflow. Click options, tabs and buttons. K opens the built-in historical cases. O accepts "
    "TOML configurations and catalog ZIP/JSON files; F2 browses. Drop files to open them without starting a "
    "forecast. F/E edits all settings; V shows overview; G opens geography. Ctrl+S saves. F6 reviews the plan; F7 "
    "reviews the exact launch command.\n"
    "No command starts automatically. F1 shows all keys; Up/Down or wheel, PgUp/PgDn and Home/End scroll help; Esc "
    "closes it.\n"
    "\n"
    "Read-only capture: --snapshot FILE.html [--snapshot-width COLUMNS] [--snapshot-height ROWS] [--snapshot-screen "
    "SCREEN]. Produces styled HTML and FILE.cells.json from the actual terminal cells. SCREEN: home, overview, "
    "settings, logs, help, nodes, domains, plots, guide, modes, mode:ID, research:ID, scenario (needs --config), or "
    "current. Default size: 120 x 36.\n";

// An unsigned 16-bit count: an optional "+" and decimal digits.
std::expected<std::uint16_t, TuiError> parse_count(std::string_view option, std::string_view value) {
  // Both strings of the error get the same finished text. TuiError::text would quote the whole
  // message again, although the value inside it is already quoted.
  const auto fail = [&](const char* what) {
    const std::string text = std::string(option) + " " + base::debug_quote(value) + ": " + what;
    return std::unexpected(TuiError{text, text});
  };
  if (value.empty()) return fail("cannot parse integer from empty string");
  std::string_view digits = value;
  // Only one plus sign is taken off. A lone "+" leaves nothing and is refused below, and the
  // second sign of "++5" fails as a digit.
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return fail("invalid digit found in string");
  unsigned v = 0;
  bool overflow = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return fail("invalid digit found in string");
    v = v * 10 + static_cast<unsigned>(c - '0');
    // Holding v at 65536 keeps a long number from wrapping round to a small one: the next step
    // gives at most 655369, which is held again. The loop still reads to the end, so "70000x" is
    // reported for its bad digit and not for its size.
    if (v > 0xFFFF) {
      overflow = true;
      v = 0x10000;
    }
  }
  if (overflow) return fail("number too large to fit in target type");
  return static_cast<std::uint16_t>(v);
}

// An empty value gives the working folder itself, which is why --geog-root handles the empty case
// on its own.
std::filesystem::path joined(const ControllerApp& app, const std::string& value) {
  std::filesystem::path p(value);
  return p.is_absolute() ? p : app.working_dir / p;
}

// stat follows links, so a link to a regular file passes, while a folder, a pipe or a missing path
// does not.
bool existing_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Checks the active profile and shows the Nodes screen, but sends nothing; run_interactive_mode
// starts the probe afterwards. Both refusals return before the app is changed.
std::expected<void, TuiError> resolve_connect_node(ControllerApp& app) {
  const NodeProfile* profile = active_node_profile(app.node_store);
  if (!profile) {
    return std::unexpected(TuiError::text(
        "--connect-node requires an active saved node profile; choose its ID in the selected node profile file."));
  }
  if (auto refusal = app.services.validate_node_form(*profile)) return std::unexpected(TuiError::text(*refusal));
  target_picker_hint(app.node_notice, app.node_store);
  app.overlay = overlay::Nodes{};
  return {};
}

// The failure of a headless mode: recorded in the controller log too.
TuiError logged(const ControllerApp& app, const std::string& message) {
  // The log goes to app.output_dir, so this is meaningful only once the arguments have been read
  // and --output has taken effect.
  append_controller_log(app.output_dir, message);
  return TuiError::text(message);
}

// Opens the visual workspace and polls its process once; when the poll
// fails (it did not start, or its state cannot be read) the status message
// is the failure.
std::expected<void, TuiError> open_and_poll_workspace(ControllerApp& app) {
  app.services.open_visual_workspace(app);
  if (!visual_workspace_exit_status(app.workspace_process)) return std::unexpected(logged(app, app.message));
  return {};
}

std::expected<void, TuiError> finish_headless(ControllerApp& app) {
  // Ended by a signal while the visual workspace may still run: the
  // controller's last state is published as at a normal end, and the
  // workspace, which the operator owns, is left as it is.
  if (term::exit_requested() != 0) {
    publish_final_state(app);
    return {};
  }
  // Reached when keep_running ended the loop. A message means the workspace ended badly and
  // becomes the error of the whole run; no message is a normal end.
  if (auto message = check_visual_workspace(app)) return std::unexpected(logged(app, *message));
  return {};
}

// Runs the controller without a terminal. Once the workspace is open, the loop ticks the app until
// keep_running says stop or a signal arrives, and finish_headless decides the outcome.
std::expected<void, TuiError> run_headless(ControllerApp& app, const LaunchOptions& options) {
  // Asked before anything else, so that a second start for the same output folder hands its
  // request over and returns success without opening a workspace or clearing files that the
  // running controller may be using.
  const ReopenOutcome asked = app.services.ask_running_controller(app.output_dir, app.enable_local_da);
  if (asked.kind == ReopenOutcome::Kind::HandedOver) {
    append_controller_log(app.output_dir, asked.text);
    if (app.enable_local_da) std::fprintf(stderr, "%s\n", asked.text.c_str());
    return {};
  }
  if (asked.kind == ReopenOutcome::Kind::Failed) return std::unexpected(logged(app, asked.text));
  if (options.connect_node) {
    // resolve_connect_node does not write to the log, and with no terminal the log is where the
    // operator can look later, so its refusal is recorded here.
    if (auto r = resolve_connect_node(app); !r) {
      append_controller_log(app.output_dir, r.error().message);
      return r;
    }
  }
  if (options.desktop_console) {
    // There is no console window to run the terminal workspace in: the
    // check refuses, and the controller runs without a terminal window.
    if (const auto window = check_console_window(); !window) {
      append_controller_log(
          app.output_dir, "--desktop-console: " + window.error() + "; the controller runs without a terminal window.");
    }
  }
  install_panic_hook(app.output_dir);
  remove_remote_last_files(app.output_dir);
  remove_remote_last_files(app.working_dir);
  if (auto r = open_and_poll_workspace(app); !r) return r;
  while (true) {
    // The tick comes before the tests, so the app is ticked at least once. A signal during the
    // sleep is noticed after one more tick, so the end is delayed by about one poll interval.
    app_tick(app);
    if (!keep_running(app) || term::exit_requested() != 0) break;
    std::this_thread::sleep_for(kInputPoll);
  }
  return finish_headless(app);
}

// Appends the closing lines to out and writes status only when a signal ended the session, so the
// caller must set status to 0 beforehand.
std::expected<void, TuiError> run_interactive_mode(ControllerApp& app, const LaunchOptions& options, std::string& out,
                                                   int& status) {
  // Both standard input and standard output must be terminals: keys are read from one and the
  // screen is drawn on the other, so piping either is refused.
  if (::isatty(0) == 0 || ::isatty(1) == 0) {
    return std::unexpected(
        TuiError::text("Open Tessor TUI in an interactive terminal; use --help for launch options."));
  }
  if (options.connect_node) {
    if (auto r = resolve_connect_node(app); !r) return r;
  }
  // Before the first node request: a signal from here on ends what started.
  install_panic_hook(app.output_dir);
  if (options.show_progress) switch_view_for_target(app, ControllerView::Logs);
  if (options.connect_node)
    app.services.start_node_request(app, NodeRequest{NodeRequestVerb::Probe, std::nullopt, false});
  if (options.open_companion) app.services.open_visual_workspace(app);
  remove_remote_last_files(app.output_dir);
  remove_remote_last_files(app.working_dir);
  int interrupted = 0;
  const auto result = run_interactive(app, &interrupted);
  // The same clearing runs before and after the session, for both folders, because either may have
  // been used.
  remove_remote_last_files(app.output_dir);
  remove_remote_last_files(app.working_dir);
  // Added before the result is tested, so the operator is told about a local command or a node job
  // even when the session failed.
  out += exit_lines(app);
  if (!result) return std::unexpected(TuiError{result.error().located(), result.error().located()});
  // Follows the shell convention for a run ended by a signal: SIGINT is 2 and gives 130, SIGTERM
  // is 15 and gives 143.
  if (interrupted != 0) status = 128 + interrupted;
  return {};
}

// Reads the arguments, refuses combinations that contradict each other, then enters one mode. The
// value is the exit status: 0 for a normal end or 128 plus the signal number. Errors go back to
// run_controller, which turns them into 1.
std::expected<int, TuiError> run(ControllerApp& app, const std::vector<std::string>& args, std::string& out) {
  LaunchOptions options;
  auto read = read_arguments(args, options, app);
  if (!read) return std::unexpected(read.error());
  // Set by --help and --version, which end the run with their text before any mode starts.
  if (read->output) {
    out += *read->output;
    return 0;
  }

  // Combinations are tested here and not while reading, because the options may come in any order.
  if (options.desktop_console && !options.headless_companion) {
    return std::unexpected(
        TuiError::text("--desktop-console needs --headless-companion: alone it would hide the "
                       "terminal window that is this program's only interface."));
  }
  if (options.snapshot_path) {
    if (options.headless_companion) {
      return std::unexpected(TuiError::text("--headless-companion cannot be combined with a read-only snapshot."));
    }
    if (options.open_companion) {
      return std::unexpected(TuiError::text("--open-companion cannot be combined with a read-only snapshot."));
    }
    if (options.connect_node) {
      return std::unexpected(TuiError::text("--connect-node cannot be combined with a read-only snapshot."));
    }
    // parse_count lets through 0 to 65535, so the real bounds are applied here. They matter only
    // for a snapshot; without --snapshot the two sizes are not looked at.
    if (options.snapshot_width < 1 || options.snapshot_width > 400 || options.snapshot_height < 1 ||
        options.snapshot_height > 160) {
      return std::unexpected(TuiError::text("Snapshot dimensions must be 1..400 columns and 1..160 rows"));
    }
    // The screen may start a node request; a signal ends the snapshot, and
    // the request with it.
    install_snapshot_guard();
    if (auto r = select_snapshot_view(app, options.snapshot_screen); !r) {
      return std::unexpected(TuiError::text(r.error()));
    }
    // Tested between choosing the screen and exporting, so that an interrupted run writes no
    // capture. The test after the export still reports a signal that came while the files were
    // being written.
    if (const int signo = term::exit_requested(); signo != 0) return 128 + signo;
    if (auto r = export_snapshot_html(app, *options.snapshot_path, options.snapshot_width, options.snapshot_height,
                                      options.snapshot_screen);
        !r) {
      return std::unexpected(TuiError{r.error().text, r.error().text});
    }
    if (const int signo = term::exit_requested(); signo != 0) return 128 + signo;
    return 0;
  }
  if (options.headless_companion) {
    if (auto r = run_headless(app, options); !r) return std::unexpected(r.error());
    // finish_headless treats a signal as a normal end and returns success, so the signal number is
    // put into the exit status here.
    if (const int signo = term::exit_requested(); signo != 0) return 128 + signo;
    return 0;
  }
  int status = 0;
  if (auto r = run_interactive_mode(app, options, out, status); !r) return std::unexpected(r.error());
  return status;
}

}  // namespace

// Builds the app with its defaults, before any argument is read; read_arguments then overrides
// them. When there is a node store problem or an active profile, the Nodes screen is already open
// at the start.
std::expected<ControllerApp, TuiError> start_up(ControllerServices services) {
  std::error_code ec;
  std::filesystem::path working_dir = std::filesystem::current_path(ec);
  // The working folder anchors every relative path given later, so there is no useful way to go on
  // without it, for example when it has been deleted.
  if (ec) {
    const std::string text = "cannot read the current folder: " + base::fs::os_error_text(ec.value());
    return std::unexpected(TuiError{text, text});
  }
  NodeStore store = services.load_node_store(working_dir);
  std::filesystem::path python = base::env::get("NIMBRA_TUI_PYTHON").value_or("python3");
  // Must be worked out before working_dir is moved into the app below. In the same way, services
  // loads the node store before it is moved.
  std::filesystem::path output_dir = working_dir / "tessor-runs";
  ControllerApp app =
      make_controller_app(std::move(working_dir), std::move(store), std::move(python), std::move(output_dir));
  app.services = std::move(services);
  // A node file that cannot be loaded does not stop the start: the operator gets the reason, the
  // path and the remedy on the Nodes screen.
  if (app.node_store.load_error) {
    target_picker_hint(app.node_notice, app.node_store);
    app.overlay = overlay::Nodes{};
    // Assigned after target_picker_hint, which works on the same notice, so that the load error is
    // the text that stays.
    app.node_notice.text = *app.node_store.load_error +
                           "\n\nNode preferences: " + base::fs::display_path(app.node_store.store_path) +
                           "\nCorrect the file, then return to Nodes and choose Reload.";
    // The Nodes screen shows the notice over its target list.
    app.node_notice.report = app.node_notice.text;
  } else if (active_node_profile(app.node_store)) {
    target_picker_hint(app.node_notice, app.node_store);
    app.overlay = overlay::Nodes{};
    app.message = "Saved node selected. Jobs reconnects to its runs; Start reviews a new one.";
  }
  return app;
}

// Keeps a quoted form next to the plain text. Code that already has a finished line builds the
// error directly with the same text twice.
TuiError TuiError::text(std::string_view message) { return TuiError{base::debug_quote(message), std::string(message)}; }

std::string help_text() { return kHelpText; }

// Goes through the arguments from left to right and applies many of them to app at once. An error
// can therefore leave app half changed, and the caller must give up on it, as run does.
std::expected<ReadArgs, TuiError> read_arguments(const std::vector<std::string>& args, LaunchOptions& options,
                                                 ControllerApp& app) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Moves i past the value, so the loop does not read it as an option. The next argument is
    // taken whatever it looks like: "--output --help" names a folder called --help.
    const auto value = [&](const char* missing) -> std::expected<std::string, TuiError> {
      if (i + 1 >= args.size()) return std::unexpected(TuiError::text(missing));
      return args[++i];
    };
    // Returns at once, so arguments further right are not checked: "--help --bogus" prints the
    // help, while "--bogus --help" is an error.
    if (a == "-h" || a == "--help") return ReadArgs{help_text()};
    if (a == "--version") return ReadArgs{std::string(kVersionLine)};
    if (a == "--config") {
      if (options.config_given) return std::unexpected(TuiError::text("--config may be supplied only once."));
      TESSOR_ASSIGN_OR_RETURN(const std::string v, value("--config needs a path"));
      // Opened at its place in the line, so app holds only what the options to its left have set.
      open_configuration_file(app, v);
      options.config_given = true;
    } else if (a == "--python") {
      TESSOR_ASSIGN_OR_RETURN(const std::string v, value("--python needs an executable"));
      // Kept as typed, unlike the folders: joining would turn a bare "python3" into a file in the
      // working folder.
      app.python = v;
    } else if (a == "--output") {
      TESSOR_ASSIGN_OR_RETURN(const std::string v, value("--output needs a folder"));
      app.output_dir = joined(app, v);
    } else if (a == "--saved-runs") {
      TESSOR_ASSIGN_OR_RETURN(const std::string v, value("--saved-runs needs a folder"));
      // Each use adds a folder, whereas repeating --output or --prepared replaces the earlier
      // value.
      app.run_browser.saved_run_dirs.insert(joined(app, v));
    } else if (a == "--prepared") {
      TESSOR_ASSIGN_OR_RETURN(const std::string v, value("--prepared needs a folder"));
      app.prepared_dir = joined(app, v);
    } else if (a == "--geog-root") {
      TESSOR_ASSIGN_OR_RETURN(const std::string v, value("--geog-root needs a folder"));
      // An empty value clears the folder; joined would turn it into the working folder.
      app.geog_root = v.empty() ? std::filesystem::path() : joined(app, v);
    } else if (a == "--companion") {
      TESSOR_ASSIGN_OR_RETURN(const std::string v, value("--companion needs an executable"));
      app.companion_program = joined(app, v);
    } else if (a == "--nodes-file") {
      if (options.nodes_file_given) return std::unexpected(TuiError::text("--nodes-file may be supplied only once."));
      TESSOR_ASSIGN_OR_RETURN(const std::string v, value("--nodes-file needs an absolute profile JSON path"));
      // A relative path is refused here and not joined to the working folder as other paths are.
      if (!v.starts_with('/') || !existing_regular_file(v)) {
        return std::unexpected(TuiError::text("--nodes-file requires an absolute existing node profile JSON file."));
      }
      auto store = app.services.load_node_store_file(v);
      if (!store)
        return std::unexpected(TuiError::text("Cannot open the selected node profile file: " + store.error()));
      // The store is replaced only after the new file has loaded. The worker is renewed with it,
      // so that no state belonging to the previous profiles carries over.
      app.node_store = std::move(*store);
      app.node_worker = NodeWorker{};
      options.nodes_file_given = true;
    } else if (a == "--connect-node") {
      options.connect_node = true;
    } else if (a == "--show-progress") {
      options.show_progress = true;
    } else if (a == "--open-companion") {
      options.open_companion = true;
    } else if (a == "--enable-local-da") {
      app.enable_local_da = true;
    } else if (a == "--desktop-console") {
      options.desktop_console = true;
    } else if (a == "--headless-companion") {
      options.headless_companion = true;
    } else if (a == "--snapshot") {
      TESSOR_ASSIGN_OR_RETURN(const std::string v, value("--snapshot needs an HTML path"));
      options.snapshot_path = v;
    } else if (a == "--snapshot-width") {
      TESSOR_ASSIGN_OR_RETURN(const std::string v, value("--snapshot-width needs columns"));
      TESSOR_ASSIGN_OR_RETURN(options.snapshot_width, parse_count(a, v));
    } else if (a == "--snapshot-height") {
      TESSOR_ASSIGN_OR_RETURN(const std::string v, value("--snapshot-height needs rows"));
      TESSOR_ASSIGN_OR_RETURN(options.snapshot_height, parse_count(a, v));
    } else if (a == "--snapshot-screen") {
      TESSOR_ASSIGN_OR_RETURN(const std::string v, value("--snapshot-screen needs a screen name"));
      options.snapshot_screen = v;
    } else {
      // Bare arguments end here too: a configuration file given without --config is reported as an
      // unknown option.
      return std::unexpected(TuiError::text("Unknown option " + a + "; use --help"));
    }
  }
  return ReadArgs{};
}

// Tells the operator, after the screen is gone, where to find work that may outlive the session.
// The result is empty when there was no local command and the active node has no last job.
std::string exit_lines(const ControllerApp& app) {
  std::string out;
  if (app.local_command) {
    const LocalCommand& c = *app.local_command;
    out += "Tessor " + c.action + ": " +
           (c.finished ? std::string("finished")
                       : std::string("worker termination was not confirmed; check the saved log")) +
           ". Logs: " + base::fs::display_path(c.job_dir) + "\n";
  }
  if (const NodeProfile* p = active_node_profile(app.node_store); p && p->last_job) {
    out += "Node " + strip_control_chars(p->host) + ": job " + *p->last_job +
           ". Reopen Nodes \xE2\x86\x92 Jobs to reconnect.\n";
  }
  return out;
}

// Text may already be in out when this returns 1, since run can add the closing lines before it
// fails.
int run_controller(ControllerApp& app, const std::vector<std::string>& args, std::string& out, std::string& err) {
  auto r = run(app, args, out);
  if (!r) {
    err += r.error().line();
    return 1;
  }
  return *r;
}

// Prints nothing itself: the caller gets the texts in out and err together with the exit status.
int tui_main(const std::vector<std::string>& args, std::string& out, std::string& err, ControllerServices services) {
  // Memory that cannot be had ends the run as a failure does, once the
  // unwinding has put the terminal back.
  return base::status_or_out_of_memory(
      "running the controller",
      [&] {
        // Moves services out of the parameter, so this body can run only once.
        auto app = start_up(std::move(services));
        if (!app) {
          err += app.error().line();
          return 1;
        }
        return run_controller(*app, args, out, err);
      },
      [&](const std::string& text) {
        // Output gathered before memory ran out may be incomplete and is dropped; err keeps what
        // it had and gains the reason.
        out.clear();
        err += TuiError::text(text).line();
        return 1;
      });
}

}  // namespace tessor_tui::main
