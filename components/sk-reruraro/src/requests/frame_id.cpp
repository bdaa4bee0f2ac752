// Compact digest inputs of frames and cases, and the processor fingerprint.
#include "sk_reruraro/requests/frame_id.hpp"

#include <array>
#include <cstdint>

#include "base/hash/sha256.hpp"
#include "base/source_rev.hpp"

namespace sk_reruraro {

namespace {

void write_vertical(json::Writer& w, const skarvel::VerticalSelector& v) {
  using K = skarvel::VerticalKind;
  const std::string_view name = skarvel::vertical_kind_name(v.kind);
  switch (v.kind) {
    case K::Surface:
    case K::MeanSeaLevel:
    case K::EntireAtmosphere:
    case K::NominalTop:
      w.string(name);
      return;
    case K::HeightAboveGroundLayerMeters:
      w.begin_object();
      w.key(name);
      w.begin_object();
      w.key("bottom_m");
      w.u64(v.value);
      w.key("top_m");
      w.u64(v.top_m);
      w.end_object();
      w.end_object();
      return;
    case K::AltitudeMeters:
    case K::HeightAboveGroundMeters:
    case K::HybridLevel:
    case K::IsobaricHpa:
      w.begin_object();
      w.key(name);
      w.u64(v.value);
      w.end_object();
      return;
  }
  w.null();
}

template <class T>
void optional_number(json::Writer& w, const std::optional<T>& v) {
  if (!v) {
    w.null();
  } else if constexpr (std::is_signed_v<T>) {
    w.i64(*v);
  } else {
    w.u64(*v);
  }
}

void write_product(json::Writer& w, const skarvel::ProductSelector& p) {
  using K = skarvel::ProductKind;
  switch (p.kind) {
    case K::Default:
      return;
    case K::EnsembleMean:
      w.string("ensemble_mean");
      return;
    case K::EnsembleStandardDeviation:
      w.string("ensemble_standard_deviation");
      return;
    case K::EnsembleSpread:
      w.string("ensemble_spread");
      return;
    case K::EnsembleMinimum:
      w.string("ensemble_minimum");
      return;
    case K::EnsembleMaximum:
      w.string("ensemble_maximum");
      return;
    case K::Percentile:
      w.begin_object();
      w.key("percentile");
      w.u64(p.percentile);
      w.end_object();
      return;
    case K::Probability:
      w.begin_object();
      w.key("probability");
      w.begin_object();
      w.key("probability_type");
      optional_number(w, p.probability.probability_type);
      w.key("lower_limit_milli");
      optional_number(w, p.probability.lower_limit_milli);
      w.key("upper_limit_milli");
      optional_number(w, p.probability.upper_limit_milli);
      w.end_object();
      w.end_object();
      return;
  }
}

}  // namespace

void serialize_field_selector(json::Writer& w, const skarvel::FieldSelector& selector) {
  w.begin_object();
  w.key("field");
  w.string(skarvel::canonical_field_name(selector.field));
  w.key("vertical");
  write_vertical(w, selector.vertical);
  if (!selector.product.is_default()) {
    w.key("product");
    write_product(w, selector.product);
  }
  w.end_object();
}

void write_json_string_list(json::Writer& w, std::span<const std::string> texts) {
  w.begin_array();
  for (const auto& t : texts) w.string(t);
  w.end_array();
}

void serialize_frame_identity(json::Writer& array, const FrameIdentity& identity) {
  json::Writer& w = array;
  w.begin_object();
  w.key("case_id");
  w.string(identity.case_id);
  w.key("source");
  w.string(identity.source);
  w.key("model");
  w.string(identity.model);
  w.key("member");
  optional_number(w, identity.member);
  w.key("valid_unix");
  w.i64(identity.valid_unix);
  w.key("lead_seconds");
  w.u64(identity.lead_seconds);
  w.key("source_sha256");
  w.string(identity.source_sha256);
  w.end_object();
}

void serialize_wrf_process_options(json::Writer& array, const WrfProcessOptions& options) {
  json::Writer& w = array;
  w.begin_object();
  w.key("core_fields");
  w.boolean(options.core_fields);
  w.key("diagnostics");
  w.boolean(options.diagnostics);
  w.key("heavy_ecape");
  w.boolean(options.heavy_ecape);
  w.key("raw_extras");
  w.boolean(options.raw_extras);
  w.key("stored_planes");
  w.boolean(options.stored_planes);
  w.key("only");
  write_json_string_list(w, options.only);
  w.key("skip");
  write_json_string_list(w, options.skip);
  w.key("viewer_2d");
  w.boolean(options.viewer_2d);
  w.key("chart_selectors");
  w.begin_array();
  for (const auto& s : options.chart_selectors) serialize_field_selector(w, s);
  w.end_array();
  w.end_object();
}

std::string wrf_process_options_json(const WrfProcessOptions& options) {
  json::Writer w(json::Layout::Compact);
  serialize_wrf_process_options(w, options);
  return w.take();
}

std::string frame_identity_json(const FrameIdentity& identity) {
  json::Writer w(json::Layout::Compact);
  serialize_frame_identity(w, identity);
  return w.take();
}

std::string full_frame_id_input(std::string_view profile_word, std::string_view revision, std::string_view fingerprint,
                                const FrameIdentity& identity, const WrfProcessOptions& options) {
  json::Writer w(json::Layout::Compact);
  w.begin_array();
  w.string(profile_word);
  w.string(revision);
  w.string(fingerprint);
  serialize_frame_identity(w, identity);
  serialize_wrf_process_options(w, options);
  w.end_array();
  return w.take();
}

std::string viewer_frame_id_input(std::string_view profile_word, std::string_view revision,
                                  std::string_view fingerprint, const FrameIdentity& identity,
                                  const WrfProcessOptions& options, std::span<const std::string> products) {
  json::Writer w(json::Layout::Compact);
  w.begin_array();
  w.string(profile_word);
  w.string(revision);
  w.string(fingerprint);
  serialize_frame_identity(w, identity);
  serialize_wrf_process_options(w, options);
  write_json_string_list(w, products);
  w.end_array();
  return w.take();
}

std::string case_digest_input(std::string_view case_id, std::string_view domain) {
  json::Writer w(json::Layout::Compact);
  w.begin_array();
  w.string(case_id);
  w.string(domain);
  w.end_array();
  return w.take();
}

std::string digest(std::string_view bytes) { return base::sha256::hex(bytes); }

std::string fingerprint_of(std::span<const std::string_view> texts) {
  base::sha256::Hasher h;
  for (std::string_view t : texts) {
    std::array<char, 8> len{};
    std::uint64_t n = t.size();
    for (auto& b : len) {
      b = static_cast<char>(n & 0xffU);
      n >>= 8U;
    }
    h.update(std::string_view(len.data(), len.size()));
    h.update(t);
  }
  return h.finish_hex();
}

std::string processor_fingerprint() { return fingerprint_of(processor_source_texts()); }

std::string_view build_source_revision() { return base::source_rev_hex(); }

std::string full_frame_id(const FrameIdentity& identity, const WrfProcessOptions& options) {
  return digest(
      full_frame_id_input(FULL_PROFILE_WORD, build_source_revision(), processor_fingerprint(), identity, options));
}

std::string viewer_frame_id(const FrameIdentity& identity, const WrfProcessOptions& options,
                            std::span<const std::string> products) {
  return digest(viewer_frame_id_input(VIEWER_PROFILE_WORD, build_source_revision(), processor_fingerprint(), identity,
                                      options, products));
}

std::string case_digest(std::string_view case_id, std::string_view domain) {
  return digest(case_digest_input(case_id, domain));
}

}  // namespace sk_reruraro
