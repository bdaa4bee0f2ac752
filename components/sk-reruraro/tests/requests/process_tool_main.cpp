// Runs the --process-request form the way the program entry does. For the
// differential tests it also has modes that write the compact digest inputs
// of records read from standard input, and a strict walk of JSON files.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "base/exit.hpp"
#include "base/fs.hpp"
#include "base/result.hpp"
#include "base/source_rev.hpp"
#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "sk_reruraro/requests/frame_id.hpp"
#include "sk_reruraro/requests/process_request.hpp"
#include "sk_reruraro/requests/process_verify.hpp"
#include "skarvel/selector_json.hpp"

namespace {

// Walks one value with the record machinery: strict syntax, the nesting
// budget, and a duplicate key refused in any object.
std::expected<void, json::Error> walk(json::Reader& r) {
  // The first byte after blanks picks the branch. Arrays and objects are descended here, so that
  // the key check reaches each nested object; strings, numbers and other scalars go to skip_value,
  // which needs no recursion.
  auto c = r.peek_ws();
  if (c == '[') {
    TESSOR_TRY(r.begin_array("a sequence"));
    bool first = true;
    for (;;) {
      TESSOR_ASSIGN_OR_RETURN(auto more, r.next_element(first));
      if (!more) break;
      TESSOR_TRY(walk(r));
    }
    return r.end_array();
  }
  if (c == '{') {
    TESSOR_TRY(r.begin_object("a map"));
    bool first = true;
    std::string key;
    // The set belongs to this one object, so a key may come back at another depth: {"a":{"a":1}}
    // passes, while {"a":1,"a":2} fails at the second key. The test sits before the colon is read,
    // so the error position is that of the key and not of its value.
    std::set<std::string> seen;
    for (;;) {
      TESSOR_ASSIGN_OR_RETURN(auto more, r.next_key(first, key));
      if (!more) break;
      if (!seen.insert(key).second) return std::unexpected(r.error("duplicate field `" + key + "`"));
      TESSOR_TRY(r.colon());
      TESSOR_TRY(walk(r));
    }
    return r.end_object();
  }
  return r.skip_value();
}

// Builds options from a loosely shaped record. A key that is absent or has the wrong type leaves
// the default of its field in place, and list items that are not strings are dropped, so a record
// names just the fields it wants to change.
sk_reruraro::WrfProcessOptions options_from(const json::Value& v) {
  sk_reruraro::WrfProcessOptions o;
  const auto flag = [&](const char* k, bool& out) {
    // The condition asks whether the value is a bool at all, not whether it is true: an explicit
    // false is still written and can switch off a default of true.
    if (const auto* x = v.find(k); x && x->as_bool()) out = *x->as_bool();
  };
  const auto list = [&](const char* k, std::vector<std::string>& out) {
    if (const auto* x = v.find(k); x && x->as_array())
      for (const auto& e : *x->as_array())
        if (e.as_string()) out.push_back(*e.as_string());
  };
  flag("core_fields", o.core_fields);
  flag("diagnostics", o.diagnostics);
  flag("heavy_ecape", o.heavy_ecape);
  flag("raw_extras", o.raw_extras);
  flag("stored_planes", o.stored_planes);
  list("only", o.only);
  list("skip", o.skip);
  flag("viewer_2d", o.viewer_2d);
  // Each selector is decoded on its own; one that does not decode is left out and the order of the
  // rest is kept.
  if (const auto* x = v.find("chart_selectors"); x && x->as_array())
    for (const auto& e : *x->as_array())
      if (auto s = skarvel::deserialize_field_selector(e)) o.chart_selectors.push_back(*s);
  return o;
}

// Reads one JSON record per input line and answers in the form the mode asks for. A record that
// fails gives an error line and the loop goes on, and the return value is 0 either way, so the
// caller has to read the output to see failures.
int emit(const std::string& mode) {
  std::string line;
  while (std::getline(std::cin, line)) {
    auto doc = json::read_document(line, [](json::Reader& r) { return json::read_value(r); });
    if (!doc) {
      // Errors go to standard output, in the place where the answer would stand, so answers stay
      // in step with the input lines.
      std::cout << "error " << doc.error().message() << '\n';
      continue;
    }
    const json::Value& v = *doc;
    if (mode == "--emit-identity") {
      auto id = json::from_value<sk_reruraro::FrameIdentity>(v);
      if (!id) {
        std::cout << "error " << id.error().message() << '\n';
        continue;
      }
      std::cout << sk_reruraro::frame_identity_json(*id) << '\n';
    } else if (mode == "--emit-options") {
      std::cout << sk_reruraro::wrf_process_options_json(options_from(v)) << '\n';
    } else if (mode == "--emit-case") {
      // The record must be an array that starts with two strings; they are dereferenced without a
      // check, so the shape is a precondition on the caller.
      const auto& a = *v.as_array();
      const std::string input = sk_reruraro::case_digest_input(*a[0].as_string(), *a[1].as_string());
      std::cout << input << '\t' << sk_reruraro::digest(input) << '\n';
    } else if (mode == "--emit-frame-id") {
      // {"word","revision","fingerprint","identity","options"[,"products"]}
      auto id = json::from_value<sk_reruraro::FrameIdentity>(*v.find("identity"));
      const auto options = options_from(*v.find("options"));
      std::string input;
      // The presence of the key picks the viewer form, not its content: an empty products array
      // still gives the viewer input, and a record without the key gives the full one.
      if (const auto* p = v.find("products")) {
        std::vector<std::string> products;
        for (const auto& e : *p->as_array()) products.push_back(*e.as_string());
        input = sk_reruraro::viewer_frame_id_input(*v.find("word")->as_string(), *v.find("revision")->as_string(),
                                                   *v.find("fingerprint")->as_string(), *id, options, products);
      } else {
        input = sk_reruraro::full_frame_id_input(*v.find("word")->as_string(), *v.find("revision")->as_string(),
                                                 *v.find("fingerprint")->as_string(), *id, options);
      }
      // The text before the tab is what was hashed, so when two digests differ the inputs can be
      // compared directly.
      std::cout << input << '\t' << sk_reruraro::digest(input) << '\n';
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  base::keep_source_rev();
  std::vector<std::string> args(argv + 1, argv + argc);
  // The emit and walk modes are tested first and return by themselves; an argument list that
  // matches none of the special forms falls through to run_process_request unchanged.
  if (!args.empty() && args[0].starts_with("--emit-")) return emit(args[0]);
  if (!args.empty() && args[0] == "--walk") {
    for (std::size_t i = 1; i < args.size(); ++i) {
      // The cap is 1 << 24 = 16777216 bytes per file. A file that cannot be read gives one error
      // line and the walk goes on with the next path.
      auto bytes = base::fs::read_bounded_text(args[i], 1U << 24U);
      if (!bytes) {
        std::cout << "error " << bytes.error().located() << '\n';
        continue;
      }
      auto ok = json::read_document(*bytes, [](json::Reader& r) { return walk(r); });
      // One line per path, in argument order. The "ok" is wrapped in std::string so that both arms
      // of the conditional have the same type.
      std::cout << (ok ? std::string("ok") : "error " + ok.error().message()) << '\n';
    }
    return 0;
  }
  // The mode needs exactly one path after it; with any other count the arguments go on to the
  // process request below.
  if (args.size() == 2 && args[0] == "--verify-result") {
    auto result = sk_reruraro::read_process_result(args[1]);
    if (!result) {
      std::cout << "error " << result.error() << '\n';
      return 1;
    }
    auto v = sk_reruraro::verify_result(*result);
    std::cout << (v ? std::string("verified") : "error " + v.error()) << '\n';
    // Here the exit status carries the outcome too: 0 for a verified result, 1 for one that cannot
    // be read or does not verify.
    return v ? 0 : 1;
  }
  if (!args.empty() && args[0] == "--fingerprint") {
    std::cout << sk_reruraro::build_source_revision() << ' ' << sk_reruraro::processor_fingerprint() << '\n';
    return 0;
  }
  const int status = sk_reruraro::run_process_request(args);
  // A negative status means that the arguments were not taken as a process request. It is mapped
  // to exit code 2, which keeps it apart from the statuses that a request returns itself.
  if (status < 0) return base::exit_with(2, "declined\n");
  return status;
}
