/*
 * Defines the JSON field table for Provenance, which the grid pack header embeds, and the reader
 * options for metadata.
 */
#include "sk_obs/records.hpp"

namespace sk_obs {

const json::Record<Provenance>& json_record(json::Tag<Provenance>) {
  using P = Provenance;
  // Built once, on the first call. The quoted names are the stored keys, so renaming one changes
  // the format.
  static const json::Record<P> r{"Provenance",
                                 {
                                     json::field("source", &P::source),
                                     json::field("product", &P::product),
                                     json::field("uri", &P::uri),
                                     json::field("sha256", &P::sha256),
                                     json::field("fetched_at", &P::fetched_at),
                                     json::field("is_stub", &P::is_stub),
                                     json::field("stub_reason", &P::stub_reason),
                                 }};
  return r;
}

json::ReaderOptions metadata_reader_options() {
  json::ReaderOptions o;
  // Only this text differs from the default ReaderOptions.
  o.null_found_text = "unit value";
  return o;
}

}  // namespace sk_obs
