// The installed renderer's product catalogue: the runtime's product module
// runs as a child process on a worker thread of its own; the main loop
// collects its reply without blocking. Also the Plots picker's product list.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/threads/oneshot.hpp"
#include "tessor_tui/plotsettings/entries.hpp"

namespace tessor_tui::plotsettings {

// What one query found: the product names (sorted, without duplicates,
// never empty) or the error; the availability basis; the reasons why
// products cannot be drawn.
struct CatalogReply {
  std::expected<std::vector<std::string>, std::string> products = std::vector<std::string>{};
  std::optional<std::string> basis;
  UnavailableProducts availability;
};

// Bounds of one query: the child is stopped (its whole group) after
// `time_limit`; its output beyond the byte limits is read and dropped.
struct CatalogLimits {
  std::size_t stdout_bytes = std::size_t{16} << 20;
  std::size_t stderr_bytes = std::size_t{64} << 10;
  std::chrono::milliseconds time_limit{120'000};
};

// Runs `INTERPRETER -P -B -m nimbra.tui_products --catalog` in the working
// folder with NIMBRA_NO_LOCAL_GPU=1 and interprets its output. Blocks: call
// it from a worker thread.
CatalogReply query_product_catalog(const std::filesystem::path& interpreter, const std::filesystem::path& working_dir,
                                   const CatalogLimits& limits = {});

// The reply of a child that exited with status 0.
CatalogReply interpret_catalog_output(std::string_view stdout_bytes);

using CatalogQuery =
    std::function<CatalogReply(const std::filesystem::path& interpreter, const std::filesystem::path& working_dir)>;

// The catalogue as the controller holds it: idle (no receiver), loading,
// loaded (products) or failed (error, no products).
struct ProductCatalog {
  std::optional<base::OneShot<CatalogReply>> receiver;
  std::vector<std::string> products;
  std::optional<std::filesystem::path> interpreter;
  std::optional<std::string> basis;
  std::optional<std::string> error;
  UnavailableProducts availability;
  bool loading = false;
};

inline constexpr std::string_view kCatalogQueryLost = "Catalog query ended without a result. Reopen Plots to retry.";

// Starts a query on a new, never joined worker thread, unless one is loading
// or has loaded for the same interpreter. A new query drops the receiver of
// any older one, whose reply is then discarded. `query` replaces the real
// child for tests.
void start_product_catalog_query(ProductCatalog& catalog, const std::filesystem::path& interpreter,
                                 const std::filesystem::path& working_dir, CatalogQuery query = {});

// Takes a waiting reply, if any; never blocks. A worker that ended without
// a reply leaves the catalogue failed with kCatalogQueryLost.
void poll_product_catalog(ProductCatalog& catalog);

// The picker's rows: the catalogue's products, the entries of the current
// products text and the "var:" selectors of the built-in presets, sorted and
// de-duplicated, then filtered by the search (fully lower-cased) against
// each slug and its label.
std::vector<std::string> picker_products(std::string_view products, std::string_view search,
                                         const ProductCatalog& catalog);

}  // namespace tessor_tui::plotsettings
