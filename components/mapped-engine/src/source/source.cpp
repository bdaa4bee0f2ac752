// The decoded source: every format decoded whole, and the streaming GRIB2
// source with its selection, time binding and per-frame decode.
#include "mapped_engine/source/source.hpp"
#include "base/result.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "mapped_engine/grib/explain.hpp"
#include "mapped_engine/grib/grib1.hpp"
#include "mapped_engine/netcdf/decode.hpp"
#include "mapped_engine/common/lists.hpp"
#include "mapped_engine/common/pool.hpp"
#include "mapped_engine/inputs/request.hpp"

namespace mapped_engine {

// Cuts the file list greedily into consecutive (first, count) ranges whose sizes add up to at most
// kSelectionBatchBytes. Sizes of 60, 30 and 20 percent of that limit give (0, 2) and (2, 1),
// because adding the third would reach 110 percent. A file that is over the limit by itself still
// gets a batch of its own, since count starts at 1.
std::vector<std::pair<std::size_t, std::size_t>> selection_batches(std::span<const std::uint64_t> sizes) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  std::size_t at = 0;
  while (at < sizes.size()) {
    std::uint64_t sum = sizes[at];
    std::size_t count = 1;
    while (at + count < sizes.size()) {
      const std::uint64_t next = sizes[at + count];
      // Saturates at the maximum, because a wrapped sum would look small and let an oversized
      // batch through the check below.
      const std::uint64_t total = sum > UINT64_MAX - next ? UINT64_MAX : sum + next;
      if (total > kSelectionBatchBytes) break;
      sum = total;
      ++count;
    }
    out.emplace_back(at, count);
    at += count;
  }
  return out;
}

namespace {

// One mapping field with what record matching needs. The selector pointers are not owned here, so
// the JSON they point into must outlive the declaration.
struct FieldDecl {
  MappingField field;
  std::vector<const OrderedJson*> selectors;
  bool derived = false;
};

// Reads the declarations in the order of the mapping's field names and stops at the first one that
// cannot be read, so callers get a complete list or an error.
Outcome<std::vector<FieldDecl>> field_declarations(const MappingDocument& mapping) {
  TESSOR_ASSIGN_OR_RETURN(auto names, mapping_fields_object(mapping));
  std::vector<FieldDecl> out;
  for (const auto& name : names) {
    TESSOR_ASSIGN_OR_RETURN(auto f, mapping_field_object(mapping, name));
    out.push_back(FieldDecl{f, field_selectors(f), field_derivation(f).has_value()});
  }
  return out;
}

// Tries the selectors in declaration order. Both callers only test the result for null, so which
// selector matched does not affect them.
const OrderedJson* first_match(const FieldDecl& d, const GribRecordIdentity& r) {
  for (const auto* s : d.selectors)
    if (selector_matches_record(*s, r, "grib2")) return s;
  return nullptr;
}

}  // namespace

// Returns the index of each record that at least one field accepts by both selector and vertical
// level, in record order. Derived fields count here too, whereas inventory_grib2_file skips them
// when it sorts the records by time.
Outcome<std::vector<std::uint64_t>> select_grib2_records(const MappingDocument& mapping,
                                                         std::span<const GribRecordIdentity> records) {
  TESSOR_ASSIGN_OR_RETURN(auto levels, mapping_vertical_levels(mapping));
  TESSOR_ASSIGN_OR_RETURN(auto decls, field_declarations(mapping));
  std::vector<std::uint64_t> out;
  for (std::size_t i = 0; i < records.size(); ++i) {
    for (const auto& d : decls) {
      // A selector match with a rejected level does not drop the record. The loop goes on, since a
      // later field may accept that level.
      if (!first_match(d, records[i])) continue;
      TESSOR_ASSIGN_OR_RETURN(auto ok, field_accepts_level(levels, d.field, records[i].level_value));
      if (ok) {
        out.push_back(records[i].index);
        // Stops at the first accepting field, so a record claimed by two fields is listed once and
        // the selected count is a count of records.
        break;
      }
    }
  }
  return out;
}

// Reads and parses one file. With keep_data false the parser is told not to keep the data, which
// is enough for the inventory pass; decoding needs true. A successful result holds at least one
// message.
Outcome<std::vector<packel::Grib2Message>> read_grib2_messages(const std::string& path, bool keep_data) {
  TESSOR_ASSIGN_OR_RETURN(auto stored, read_input_bytes(path));
  TESSOR_ASSIGN_OR_RETURN(const auto object, read_acquisition_object(path, std::move(stored)));
  // This is a view into object, so object has to stay in scope until the parser below has
  // finished.
  const std::span<const std::byte> bytes = object.bytes();
  // Called only for its refusal: a file with bad envelopes is rejected here, before the parser
  // sees it.
  TESSOR_TRY(split_grib2_envelopes(bytes, path));
  auto messages =
      packel::parse_grib2_messages(packel::Bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                                   packel::Grib2ParseOptions{.keep_data = keep_data});
  if (!messages) return std::unexpected(refuse_grib2_parse_failed(path, messages.error()));
  if (messages->empty())
    return std::unexpected(refuse(RefusalClass::DecodeFailed, "GRIB2 input " + path + " contains no parsed fields"));
  return std::move(*messages);
}

// Sorts the selected records of one file into cycle-invariant indices and lists per valid time,
// without decoding values. The streaming source later uses these lists to decode just the records
// that one frame needs.
Outcome<GribFileInventory> inventory_grib2_file(const MappingDocument& mapping,
                                                const std::set<std::string>& cycle_invariant, const std::string& path) {
  TESSOR_ASSIGN_OR_RETURN(auto messages, read_grib2_messages(path, false));
  GribFileInventory inv;
  inv.records = grib2_record_identities(messages);
  auto selected = select_grib2_records(mapping, inv.records);
  if (!selected) return std::unexpected(std::move(selected.error()));
  inv.selected = selected->size();
  TESSOR_ASSIGN_OR_RETURN(auto levels, mapping_vertical_levels(mapping));
  TESSOR_ASSIGN_OR_RETURN(auto decls, field_declarations(mapping));
  for (const auto index : *selected) {
    // Selected indices are used directly as positions in both inv.records and messages, so a
    // record's index must equal its place in the parsed file.
    const auto& record = inv.records[index];
    bool invariant = false, dependent = false;
    for (const auto& d : decls) {
      if (d.derived || !first_match(d, record)) continue;
      TESSOR_ASSIGN_OR_RETURN(auto ok, field_accepts_level(levels, d.field, record.level_value));
      // Sets one of two flags per record, not per field. A record that feeds both an invariant and
      // a time-dependent field ends up in both lists, and decode_selected_grib_records removes the
      // repeat.
      if (ok) (cycle_invariant.contains(d.field.name) ? invariant : dependent) = true;
    }
    if (invariant) inv.invariant_indices.push_back(index);
    if (dependent) {
      const auto& m = (messages)[index];
      const auto reference = grib2_reference_instant(m.reference_time);
      auto valid =
          grib_forecast_offset(reference, m.product.time_unit, static_cast<std::int32_t>(m.product.forecast_time), 2);
      if (!valid) return std::unexpected(std::move(valid.error()));
      // The member is part of the key, so two ensemble members with the same valid time become
      // separate frames.
      const ValidTimeKey key{*valid, record.member};
      inv.times[key].push_back(index);
      // emplace leaves an existing entry alone, so the first record seen for a key decides its
      // reference time.
      inv.first_reference.emplace(key, reference);
    }
  }
  return inv;
}

// Decodes all selected records of one file at once. The decode result is stored with its own error
// instead of being unwrapped, so a caller still gets the record counts when decoding fails.
Outcome<GribFileDecode> decode_grib2_file(const MappingDocument& mapping, const MappingGrid& grid,
                                          const std::string& path) {
  TESSOR_ASSIGN_OR_RETURN(auto messages, read_grib2_messages(path, true));
  GribFileDecode out;
  out.records = grib2_record_identities(messages);
  TESSOR_ASSIGN_OR_RETURN(auto selected, select_grib2_records(mapping, out.records));
  out.selected = selected.size();
  out.decoded = decode_grib2_messages_parallel(messages, path, selected, grid);
  return out;
}

// Decodes all inputs in full and assembles them into one source. GRIB2 is the fall-through case:
// any format other than netcdf and grib1 reaches it, and decode_and_validate_source does not call
// this function for grib2.
Outcome<AssembledSource> decode_mapped_inputs(const MappingDocument& mapping, const std::vector<std::string>& paths,
                                              const ProgressSink& sink) {
  TESSOR_ASSIGN_OR_RETURN(auto format, mapping_required_string(mapping, "format"));
  if (format == "netcdf") {
    sink(json::Value(json::Value::Object{{"event", json::Value("decode_netcdf")},
                                         {"files", json::Value(static_cast<std::uint64_t>(paths.size()))}}));
    return decode_netcdf_source(mapping, paths);
  }
  if (format == "grib1") {
    std::vector<DecodedField> all;
    for (const auto& path : paths) {
      TESSOR_ASSIGN_OR_RETURN(auto stored, read_input_bytes(path));
      TESSOR_ASSIGN_OR_RETURN(const auto object, read_acquisition_object(path, std::move(stored)));
      const std::span<const std::byte> bytes = object.bytes();
      TESSOR_ASSIGN_OR_RETURN(auto decoded, decode_grib1_source(bytes, path));
      sink(json::Value(json::Value::Object{{"event", json::Value("inventory")},
                                           {"messages", json::Value(decoded.first)},
                                           {"selected", json::Value(static_cast<std::uint64_t>(decoded.second.size()))},
                                           {"source", json::Value(path)}}));
      for (auto& r : decoded.second) all.push_back(std::move(r));
    }
    return assemble_grib_fields(mapping, all);
  }
  TESSOR_ASSIGN_OR_RETURN(auto grid, parse_mapping_grid(mapping));
  // Files are decoded in parallel, but the results are walked in path order below. Events and the
  // first reported error therefore do not depend on which file finished first.
  const auto results = engine_pool_map<Outcome<GribFileDecode>>(
      paths.size(), [&](std::size_t i) { return decode_grib2_file(mapping, grid, paths[i]); });
  std::vector<DecodedField> all;
  std::vector<GribRecordIdentity> records;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const auto& r = results[i];
    if (!r) return std::unexpected(r.error());
    sink(json::Value(json::Value::Object{{"event", json::Value("inventory")},
                                         {"messages", json::Value(static_cast<std::uint64_t>(r->records.size()))},
                                         {"selected", json::Value(r->selected)},
                                         {"source", json::Value(paths[i])}}));
    records.insert(records.end(), r->records.begin(), r->records.end());
    // Checked after the event is sent, so the file's inventory is reported even when its records
    // fail to decode.
    if (!r->decoded) return std::unexpected(r->decoded.error());
    all.insert(all.end(), r->decoded->begin(), r->decoded->end());
  }
  // Nothing selected anywhere: the same producer-identity explanation that
  // decode gives, so a file from another product line is named as such.
  if (all.empty()) {
    // The identity check can itself fail, and that error is then returned in place of the
    // unmatched-selector refusal.
    TESSOR_ASSIGN_OR_RETURN(auto text, check_producer_identity(mapping, records, paths, records.size()));
    return std::unexpected(refuse_selector_unmatched(std::move(text)));
  }
  return assemble_grib_fields(mapping, all);
}

// Opens a source for reading frame by frame. NetCDF and GRIB1 are decoded whole at once. For GRIB2
// the files are first inventoried, then only the first frame is decoded, and its grid and axes
// become the reference for later frames.
Outcome<DecodedSource> decode_and_validate_source(const MappingDocument& mapping, const std::vector<std::string>& paths,
                                                  const ProgressSink& sink) {
  TESSOR_ASSIGN_OR_RETURN(auto format, mapping_required_string(mapping, "format"));
  if (format == "netcdf" || format == "grib1") {
    TESSOR_ASSIGN_OR_RETURN(auto whole, decode_mapped_inputs(mapping, paths, sink));
    return fully_decoded_source(mapping, std::move(whole));
  }
  if (format != "grib2")
    return std::unexpected(refuse(RefusalClass::MappingInvalid, "mapping.format " + repr_string(format) +
                                                                    " is not decoded by this build; use grib1, grib2 "
                                                                    "or netcdf"));
  TESSOR_ASSIGN_OR_RETURN(auto names, mapping_fields_object(mapping));
  std::set<std::string> invariant;
  for (const auto& name : names) {
    auto f = mapping_field_object(mapping, name);
    if (!f) return std::unexpected(std::move(f.error()));
    const auto* b = json_object_get(*f->object, "time_binding");
    const auto* s = b ? b->as_string() : nullptr;
    // Only this exact text marks a field as invariant. A missing or different time_binding leaves
    // it time-dependent.
    if (s && *s == "cycle_invariant") invariant.insert(name);
  }
  // Parsed before any input is opened, so a bad grid is refused without reading files.
  auto grid = parse_mapping_grid(mapping);
  if (!grid) return std::unexpected(std::move(grid.error()));

  std::vector<std::uint64_t> sizes;
  for (const auto& p : paths) sizes.push_back(input_file_size(p));
  std::vector<GribFileInventory> inventories;
  // Batches run one after another and only the files within a batch run in parallel, which bounds
  // the input bytes being worked on at once. Results are appended in path order, so inventories[i]
  // belongs to paths[i].
  for (const auto& [first, count] : selection_batches(sizes)) {
    auto results = engine_pool_map<Outcome<GribFileInventory>>(
        count, [&](std::size_t k) { return inventory_grib2_file(mapping, invariant, paths[first + k]); });
    for (auto& r : results) {
      if (!r) return std::unexpected(std::move(r.error()));
      inventories.push_back(std::move(*r));
    }
  }

  DecodedSource source;
  // Only the address is stored, so the mapping must outlive the returned source.
  source.mapping = &mapping;
  source.grid = std::move(*grid);
  std::vector<GribRecordIdentity> all;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    auto& inv = inventories[i];
    json::Value::Object event{{"event", json::Value("inventory")},
                              {"messages", json::Value(static_cast<std::uint64_t>(inv.records.size()))},
                              {"selected", json::Value(inv.selected)},
                              {"source", json::Value(paths[i])}};
    sink(json::Value(std::move(event)));
    all.insert(all.end(), inv.records.begin(), inv.records.end());
    total += inv.selected;
    // When two files hold the same valid time and member, the cycle from the earlier path is kept.
    for (const auto& [key, cycle] : inv.first_reference) source.valid_time_cycles.emplace(key, cycle);
    // Moves the index lists out of the inventory, which must not be used for them afterwards.
    source.selections.push_back(SourceSelection{paths[i], std::move(inv.invariant_indices), std::move(inv.times)});
  }
  if (total == 0) {
    TESSOR_ASSIGN_OR_RETURN(auto text, check_producer_identity(mapping, all, paths, all.size()));
    return std::unexpected(refuse_selector_unmatched(std::move(text)));
  }
  // Here some records matched but none was bound to a time, so there is no frame to build. The
  // refusal differs by whether the mapping declares any invariant field.
  if (source.valid_time_cycles.empty()) {
    if (!invariant.empty())
      return std::unexpected(refuse_frame_invalid(
          "every decoded mapped field is declared time-invariant; there is no time-dependent state to define the "
          "forcing axis"));
    return std::unexpected(refuse_selector_unmatched("no GRIB messages match the mapping selectors"));
  }
  // Invariant records are added to every frame, which is only meaningful when all frames come from
  // one cycle. Files from a 00 and a 06 cycle put two instants in the set and are refused; without
  // invariant fields, mixed cycles are accepted.
  if (!invariant.empty()) {
    std::set<base::time::Instant> cycles;
    for (const auto& [key, c] : source.valid_time_cycles)
      if (c) cycles.insert(*c);
    if (cycles.size() > 1) {
      std::string list = "{";
      // The list starts as a lone brace, so a size above 1 means an entry is already there and a
      // separator is needed. The closing brace comes from the message text.
      for (const auto& c : cycles) list += (list.size() > 1 ? ", " : "") + naive_datetime_text(c, 'T');
      return std::unexpected(
          refuse_frame_invalid("cycle-invariant fields cannot broadcast across mixed source cycles " + list +
                               "}; one broadcast belongs to one cycle"));
    }
  }
  for (const auto& [key, c] : source.valid_time_cycles) source.valid_times.push_back(key);
  // The second frame is passed along so that files it also needs stay in the message cache after
  // the first decode.
  const std::optional<ValidTimeKey> next =
      source.valid_times.size() > 1 ? std::optional(source.valid_times[1]) : std::nullopt;
  // valid_times cannot be empty here, because an empty cycle map was refused above.
  TESSOR_ASSIGN_OR_RETURN(auto first, decode_selected_grib_records(source, source.valid_times.front(), next));
  source.grid_fingerprint = first.grid_fingerprint;
  source.latitude = first.latitude;
  source.longitude = first.longitude;
  source.vertical = first.vertical;
  source.hybrid_a = first.hybrid_a;
  source.hybrid_b = first.hybrid_b;
  for (const auto& [key, f] : first.fields) source.field_names.insert(key.name);
  // Moved last, since the axes and field names above are copied from it.
  // check_decoded_fields_consistent hands it out later, which saves decoding the first frame
  // twice.
  source.first_frame = std::move(first);
  return source;
}

// Builds the frame for one valid time. A fully decoded source is sliced; otherwise the records for
// the key are gathered from each file together with its invariant ones. The next key only steers
// which parsed files stay cached.
Outcome<AssembledSource> decode_selected_grib_records(DecodedSource& source, const ValidTimeKey& key,
                                                      const std::optional<ValidTimeKey>& next) {
  if (source.decoded_whole) return select_decoded_time_slice(*source.decoded_whole, key);
  std::vector<DecodedField> decoded;
  for (const auto& sel : source.selections) {
    std::vector<std::uint64_t> indices;
    // Works on a copy, so the stored selection stays intact and the same frame can be requested
    // again.
    if (const auto it = sel.times.find(key); it != sel.times.end()) indices = it->second;
    indices.insert(indices.end(), sel.invariant_indices.begin(), sel.invariant_indices.end());
    // A record can be both timed and invariant. Timed 4, 7 and invariant 2, 4 join to 4, 7, 2, 4,
    // sort to 2, 4, 4, 7 and end as 2, 4, 7. The sort is needed because unique only drops
    // neighbouring repeats.
    if (indices.size() >= 2) {
      std::sort(indices.begin(), indices.end());
      indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    }
    // A file with nothing for this frame is skipped before the cache lookup, so it is not read.
    if (indices.empty()) continue;
    auto cached = source.message_cache.find(sel.path);
    if (cached == source.message_cache.end()) {
      TESSOR_ASSIGN_OR_RETURN(auto messages, read_grib2_messages(sel.path, true));
      // Counts actual file reads, not cache hits.
      ++source.reads[sel.path];
      cached = source.message_cache.emplace(sel.path, std::move(messages)).first;
    }
    TESSOR_ASSIGN_OR_RETURN(auto records,
                            decode_grib2_messages_parallel(cached->second, sel.path, indices, source.grid));
    for (auto& r : records) decoded.push_back(std::move(r));
    // Parsed messages stay cached while the next frame uses this file, or for good if it holds
    // invariant records, which each frame needs. Otherwise they are dropped, and a later request
    // reads the file again.
    const bool keep = (next && sel.times.contains(*next)) || !sel.invariant_indices.empty();
    if (!keep) source.message_cache.erase(cached);
  }
  return assemble_grib_fields(*source.mapping, decoded);
}

// Returns the frame for a known valid time after comparing its grid, axes and hybrid coefficients
// with those recorded from the first frame. An unknown time is refused.
Outcome<AssembledSource> check_decoded_fields_consistent(DecodedSource& source, const ValidTimeKey& key) {
  const auto it = std::find(source.valid_times.begin(), source.valid_times.end(), key);
  if (it == source.valid_times.end())
    return std::unexpected(
        refuse_frame_invalid("the mapped decode has no valid time " +
                             naive_datetime_text(base::time::Instant{key.valid_time.unix_s, 0}, 'T')));
  // The stored first frame is given away once and then cleared. Asking for the first time again
  // decodes it anew through the path below, as does a fully decoded source, which has no stored
  // frame.
  if (it == source.valid_times.begin() && source.first_frame) {
    AssembledSource frame = std::move(*source.first_frame);
    source.first_frame.reset();
    return frame;
  }
  const auto after = std::next(it);
  // At the last valid time there is no next frame, so only files with invariant records remain
  // cached.
  const std::optional<ValidTimeKey> next = after == source.valid_times.end() ? std::nullopt : std::optional(*after);
  auto frame = decode_selected_grib_records(source, key, next);
  if (!frame) return frame;
  if (frame->grid_fingerprint != source.grid_fingerprint)
    return std::unexpected(refuse_frame_invalid("selected GRIB fields do not share one source grid"));
  if (!equal_double_lists(frame->latitude, source.latitude) || !equal_double_lists(frame->longitude, source.longitude))
    return std::unexpected(refuse_frame_invalid("selected GRIB coordinate axes differ"));
  if (!equal_double_lists(frame->vertical, source.vertical))
    return std::unexpected(
        refuse_frame_invalid("GRIB atmospheric fields do not share one complete vertical inventory"));
  if (!equal_double_lists(frame->hybrid_a, source.hybrid_a) || !equal_double_lists(frame->hybrid_b, source.hybrid_b))
    return std::unexpected(refuse_frame_invalid(
        "selected GRIB records do not share one pv coordinate list; hybrid A/B coefficients must be identical across "
        "the source"));
  return frame;
}

}  // namespace mapped_engine
