// Times one claim pass over a control folder whose request files are all
// answered already, and the forced status.json publication of a session.
//   companion_claims_bench pass SESSION_FOLDER REPEAT   -> "first_ms median_ms p99_ms listed_median_ms listed_p99_ms"
//   companion_claims_bench status OUTPUT_ROOT REPEAT    -> "median_ms p99_ms"
//   companion_claims_bench loop OUTPUT_ROOT REPEAT      -> "median_ms p99_ms" (hand-over to the writer thread)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_set>
#include <vector>

#include "tessor_tui/companion/request_claim.hpp"
#include "tessor_tui/companion/session.hpp"
#include "tessor_tui/main/serve/status_writer.hpp"

namespace {

template <class F>
void report(int repeat, F&& f) {
  std::vector<double> ms;
  for (int i = 0; i < repeat; ++i) {
    const auto t = std::chrono::steady_clock::now();
    f();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
  }
  std::sort(ms.begin(), ms.end());
  const std::size_t p99 = std::min(ms.size() - 1, static_cast<std::size_t>(static_cast<double>(ms.size()) * 0.99));
  std::printf("%.4f %.4f ", ms[ms.size() / 2], ms[p99]);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: companion_claims_bench pass|status FOLDER REPEAT\n");
    return 2;
  }
  const std::string mode = argv[1];
  const int repeat = std::atoi(argv[3]);
  namespace companion = tessor_tui::companion;
  if (mode == "pass") {
    companion::CompanionSession session;
    session.control_folder = argv[2];
    session.session_id = "bench";
    // The first pass meets every name once (cold); later passes of the same
    // controller skip the ids it has seen settled.
    std::unordered_set<std::string> settled;
    companion::ClaimListing listing;
    companion::ClaimPassContext context;
    context.settled = &settled;
    context.listing = &listing;
    std::size_t accepted = 0;
    const auto t = std::chrono::steady_clock::now();
    accepted += companion::claim_companion_request(session, context).size();
    std::printf("%.4f ", std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
    report(repeat, [&] { accepted += companion::claim_companion_request(session, context).size(); });
    // The same passes listing the folder every time, as after each change.
    report(repeat, [&] {
      listing.complete = false;
      accepted += companion::claim_companion_request(session, context).size();
    });
    std::printf("\n");
    return accepted == 0 ? 0 : 1;
  }
  if (mode == "loop") {
    // What a turn of the controller's loop pays for a forced publication:
    // the hand-over to the status writer thread, which does the durable write.
    auto opened = companion::open_companion_session(argv[2], false);
    if (!opened) {
      std::fprintf(stderr, "%s\n", opened.error().c_str());
      return 1;
    }
    {
      tessor_tui::main::StatusWriter writer(*opened);
      report(repeat, [&] {
        json::Value::Object status;
        status["state"] = "idle";
        writer.submit(std::move(status));
      });
      if (writer.settle()) return 1;
    }
    std::printf("\n");
    companion::close_companion_session(*opened);
    return 0;
  }
  auto session = companion::open_companion_session(argv[2], false);
  if (!session) {
    std::fprintf(stderr, "%s\n", session.error().c_str());
    return 1;
  }
  report(repeat, [&] {
    json::Value::Object status;
    status["state"] = "idle";
    if (!companion::write_companion_status(*session, std::move(status), true)) std::exit(1);
  });
  std::printf("\n");
  companion::close_companion_session(*session);
  return 0;
}
