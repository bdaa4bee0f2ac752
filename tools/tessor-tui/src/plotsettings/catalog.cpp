// The product catalogue query and the picker's product list.
#include "tessor_tui/plotsettings/catalog.hpp"

#include <algorithm>
#include <memory>
#include <system_error>

#include "base/error_line.hpp"
#include "base/proc.hpp"
#include "base/text/utf8.hpp"
#include "tessor_tui/main/filters/text_filters.hpp"
#include "tessor_tui/main/services/one_shot.hpp"
#include "json/value.hpp"
#include "tessor_tui/plotsettings/presets.hpp"
#include "tessor_tui/plotsettings/products.hpp"
#include "tessor_tui/term/unicode.hpp"

namespace tessor_tui::plotsettings {

namespace {

// Obtains the list of plot products by running a Python module as a child process and parsing the
// JSON it prints, then serves that list to the picker. Starting a query clears the shared catalog
// and hands the work to a one-shot worker; polling later moves the reply into the catalog.
// Failures travel as text inside the reply, so the worker's result has the same shape either way.
// The picker merges whatever the catalog holds with the current selection, and so works before a
// reply has arrived too.
CatalogReply catalog_failure(std::string text) {
  CatalogReply r;
  r.products = std::unexpected(std::move(text));
  return r;
}

}  // namespace

CatalogReply interpret_catalog_output(std::string_view stdout_bytes) {
  auto value = json::parse_value(stdout_bytes);
  if (!value) return catalog_failure("Invalid catalog response: " + value.error().message());
  CatalogReply r;
  if (const json::Value* a = value->find("preset_availability"); a != nullptr && a->as_object() != nullptr) {
    for (const auto& [selector, reason] : *a->as_object()) {
      if (reason.as_string() != nullptr)
        r.availability.emplace(selector, main::strip_control_chars(*reason.as_string()));
    }
  }
  const json::Value* warning = value->find("parse_warning");
  const json::Value* error = value->find("error");
  const json::Value* products = value->find("products");
  // A parse warning outranks an error, and both outrank a product list, so names sent along with
  // either message are not used.
  if (warning != nullptr && warning->as_string() != nullptr) {
    r.products = std::unexpected(*warning->as_string());
  } else if (error != nullptr && error->as_string() != nullptr) {
    r.products = std::unexpected(*error->as_string());
  } else if (products != nullptr && products->as_array() != nullptr) {
    auto names = catalog_product_names(*products->as_array());
    if (names) {
      // std::unique removes only adjacent repeats, so the sort has to come first.
      std::ranges::sort(*names);
      names->erase(std::unique(names->begin(), names->end()), names->end());
      // An empty list is turned into an error, so a success from here holds at least one name.
      if (names->empty()) {
        r.products = std::unexpected(std::string("The installed renderer returned an empty product catalog."));
      } else {
        r.products = std::move(*names);
      }
    } else {
      r.products = std::unexpected(std::move(names.error()));
    }
  } else {
    r.products =
        std::unexpected(std::string("The installed renderer returned no product catalog. Check the installation."));
  }
  // The basis and the availability reasons are filled in independently of the products, so a reply
  // can carry them together with an error.
  if (const json::Value* b = value->find("preset_availability_basis"); b != nullptr && b->as_string() != nullptr) {
    r.basis = main::strip_control_chars(*b->as_string());
  }
  return r;
}

CatalogReply query_product_catalog(const std::filesystem::path& interpreter, const std::filesystem::path& working_dir,
                                   const CatalogLimits& limits) {
  base::proc::Command cmd;
  // -P keeps the working directory off Python's module search path, so a file there cannot shadow
  // an installed module; -B stops it from writing bytecode files.
  cmd.argv = {interpreter.string(), "-P", "-B", "-m", "nimbra.tui_products", "--catalog"};
  cmd.cwd = working_dir;
  cmd.env = {{"NIMBRA_NO_LOCAL_GPU", "1"}};
  cmd.stdin_mode = base::proc::Input::Null;
  cmd.stdout_mode = base::proc::Output::Pipe;
  cmd.stderr_mode = base::proc::Output::Pipe;
  auto child = base::proc::spawn(cmd);
  if (!child) {
    return catalog_failure(
        "Cannot load the installed plot catalog: " +
        (child.error().code != 0 ? base::fs::os_error_text(child.error().code) : child.error().text));
  }
  // Both readers are set up before the wait. A child that fills a pipe nobody drains would block
  // and run into the time limit.
  auto out_reader = base::proc::PipeReader::capture(child->take_stdout(), limits.stdout_bytes);
  auto err_reader = base::proc::PipeReader::capture(child->take_stderr(), limits.stderr_bytes);
  if (!out_reader || !err_reader) {
    child->kill();
    return catalog_failure("Cannot load the installed plot catalog: " +
                           (out_reader ? err_reader.error() : out_reader.error()).text);
  }
  base::proc::PipeReader& out = *out_reader;
  base::proc::PipeReader& err = *err_reader;
  // One fixed point in time bounds the process wait and both pipe reads, so the three waits do not
  // add up to three times the limit.
  const auto deadline = base::proc::Clock::now() + limits.time_limit;
  auto status = child->wait_until(deadline);
  if (!status) {
    // Stopped with its whole group, so both pipes close.
    child->kill();
    out.finish();
    err.finish();
    return catalog_failure("Plot catalog did not answer within " + std::to_string(limits.time_limit.count() / 1000) +
                           " s and was stopped. Reopen Plots to retry.");
  }
  // Output still held open by a descendant is not waited for past the limit.
  auto out_capture = out.wait_until(deadline);
  auto err_capture = err.wait_until(deadline);
  const base::proc::Capture stdout_capture = out_capture ? std::move(*out_capture) : out.finish();
  const base::proc::Capture stderr_capture = err_capture ? std::move(*err_capture) : err.finish();
  // The exit code is judged before the output, so a failed child is reported through its stderr
  // and not as a malformed reply.
  if (status->code != 0) {
    return catalog_failure("Plot catalog failed: " +
                           base::child_failure_line(base::utf8::lossy(stderr_capture.bytes), status->code));
  }
  // A cut-off reply would fail to parse anyway; testing here names the real cause. The shift
  // converts bytes to MiB: 4194304 >> 20 is 4.
  if (stdout_capture.truncated) {
    return catalog_failure("Invalid catalog response: the reply exceeds " + std::to_string(limits.stdout_bytes >> 20) +
                           " MiB.");
  }
  if (!stdout_capture.error.empty()) return catalog_failure("Invalid catalog response: " + stdout_capture.error);
  return interpret_catalog_output(stdout_capture.bytes);
}

void start_product_catalog_query(ProductCatalog& catalog, const std::filesystem::path& interpreter,
                                 const std::filesystem::path& working_dir, CatalogQuery query) {
  const bool same_interpreter = catalog.interpreter && (catalog.interpreter->native() == interpreter.native() ||
                                                        *catalog.interpreter == interpreter);
  // Repeated calls are cheap while a query runs or once products are held. After a failure the
  // list is empty and loading is false, so the same interpreter is queried again. A changed
  // working directory alone does not cause a new query.
  if (same_interpreter && (catalog.loading || !catalog.products.empty())) return;
  // Results of the previous interpreter are dropped at once so they are not shown for the new one.
  // The receiver is replaced further down, so a late reply to an earlier query is never polled.
  catalog.interpreter = interpreter;
  catalog.products.clear();
  catalog.availability.clear();
  catalog.basis.reset();
  catalog.error.reset();
  catalog.loading = true;
  if (!query) {
    query = [](const std::filesystem::path& i, const std::filesystem::path& w) { return query_product_catalog(i, w); };
  }
  // The query runs with the interpreter and folder of this start; a start
  // without a thread leaves the query ended without a result.
  catalog.receiver.emplace(main::start_one_shot<CatalogReply>(
      "plot-catalog", [query = std::move(query), interpreter, working_dir](base::OneShotSender<CatalogReply> sender) {
        main::product_catalog_worker_body<CatalogReply>(std::move(sender), interpreter, working_dir, query);
      }));
}

void poll_product_catalog(ProductCatalog& catalog) {
  if (!catalog.receiver) return;
  auto got = catalog.receiver->try_recv();
  // Empty means the worker is still busy, so the receiver stays for the next poll. Any other error
  // means no reply will come, and loading has to end.
  if (!got && got.error() == base::RecvError::Empty) return;
  // Released before the reply is used, which makes later polls return at the top and each reply
  // count once.
  catalog.receiver.reset();
  catalog.loading = false;
  if (!got) {
    catalog.error = std::string(kCatalogQueryLost);
    return;
  }
  catalog.availability = std::move(got->availability);
  catalog.basis = std::move(got->basis);
  if (got->products) {
    catalog.products = std::move(*got->products);
    catalog.error.reset();
  } else {
    catalog.error = std::move(got->products.error());
  }
}

std::vector<std::string> picker_products(std::string_view products, std::string_view search,
                                         const ProductCatalog& catalog) {
  // Starts from a copy, so the catalog is unchanged. Selected entries are added even if the
  // catalog lacks them, which keeps them visible in the picker.
  std::vector<std::string> rows = catalog.products;
  for (std::string& entry : split_selection_entries(products)) rows.push_back(std::move(entry));
  VarProductCursor cursor;
  while (auto v = next_var_product_entry(cursor)) rows.push_back(std::move(*v));
  // The combined rows need their own sort and duplicate removal, since a selected product is often
  // in the catalog as well. The search filter runs last, on the merged list.
  std::ranges::sort(rows);
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  filter_products_by_search(rows, term::unicode::to_lower(search));
  return rows;
}

}  // namespace tessor_tui::plotsettings
