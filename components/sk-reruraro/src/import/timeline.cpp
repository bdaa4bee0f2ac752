// The forecast-hour timeline of a run: origin, whole-hour or exact-time
// layout, storage slots and the run name.
#include <algorithm>

#include "base/checked.hpp"
#include "base/time.hpp"
#include "sk_reruraro/import/local_import.hpp"

namespace sk_reruraro {
namespace {

struct FlatEntry {
  std::size_t source = 0;
  const SourceTimeRecord* record = nullptr;
  std::uint64_t lead = 0;
};

std::string pad3(std::uint64_t v) {
  std::string s = std::to_string(v);
  if (s.size() < 3) s.insert(0, 3 - s.size(), '0');
  return s;
}

std::string pad2(std::uint64_t v) {
  std::string s = std::to_string(v);
  if (s.size() < 2) s.insert(0, 1, '0');
  return s;
}

}  // namespace

std::string duplicate_valid_time_text(std::string_view time, std::string_view first_path, std::size_t first_index,
                                      std::string_view second_path, std::size_t second_index) {
  return "duplicate forecast valid time " + std::string(time) + " appears in " + std::string(first_path) + " record " +
         std::to_string(first_index) + " and " + std::string(second_path) + " record " + std::to_string(second_index) +
         "; refusing to overwrite a timestep";
}

std::string format_lead_duration(std::uint64_t seconds) {
  return pad3(seconds / 3600) + ":" + pad2((seconds % 3600) / 60) + ":" + pad2(seconds % 60);
}

std::string PlannedSourceTime::display_key() const {
  if (exact_time) return "+" + format_lead_duration(exact_time->lead_seconds) + " \u00b7 " + label;
  return "f" + pad3(storage_slot);
}

std::expected<ForecastHourTimeline, std::string> ForecastHourTimeline::plan_all(
    const std::vector<std::pair<std::filesystem::path, SourceTimeAxis>>& sources) {
  if (sources.empty()) return std::unexpected("forecast timeline has no sources");
  std::size_t total = 0;
  for (const auto& [path, axis] : sources) {
    auto next = base::checked_add(total, axis.records.size());
    if (!next) return std::unexpected("forecast timeline record count overflowed usize");
    total = *next;
  }
  if (total > MAX_RUN_TIMESTEPS) {
    return std::unexpected("forecast timeline contains " + std::to_string(total) +
                           " records; sk-store supports at most " + std::to_string(MAX_RUN_TIMESTEPS) +
                           " timesteps per run");
  }
  std::optional<std::int64_t> reference;
  const std::filesystem::path* reference_path = nullptr;
  std::optional<std::int64_t> earliest;
  for (const auto& [path, axis] : sources) {
    const auto& recs = axis.records;
    if (recs.empty()) return std::unexpected(display_path(path) + " has an empty time axis");
    for (std::size_t i = 1; i < recs.size(); ++i) {
      if (recs[i].valid_unix <= recs[i - 1].valid_unix) {
        return std::unexpected(display_path(path) + " has a non-increasing or duplicate time axis at records " +
                               std::to_string(recs[i - 1].time_index) + " (" + recs[i - 1].label + ") and " +
                               std::to_string(recs[i].time_index) + " (" + recs[i].label + ")");
      }
    }
    if (axis.reference_unix) {
      if (!reference) {
        reference = axis.reference_unix;
        reference_path = &path;
      } else if (*reference != *axis.reference_unix) {
        return std::unexpected(display_path(path) + " belongs to a different forecast run: reference time " +
                               format_valid_unix(*axis.reference_unix) + " does not match " +
                               format_valid_unix(*reference) + " from " + display_path(*reference_path));
      }
    }
    for (const auto& r : recs)
      if (!earliest || r.valid_unix < *earliest) earliest = r.valid_unix;
  }
  const std::int64_t origin = reference ? *reference : *earliest;

  std::vector<FlatEntry> flat;
  flat.reserve(total);
  for (std::size_t s = 0; s < sources.size(); ++s) {
    const auto& [path, axis] = sources[s];
    for (const auto& r : axis.records) {
      const auto lead = base::checked_sub(r.valid_unix, origin);
      if (!lead) {
        return std::unexpected(display_path(path) + " time " + r.label + " cannot be differenced from run origin " +
                               format_valid_unix(origin));
      }
      if (*lead < 0) {
        return std::unexpected(display_path(path) + " time " + r.label + " precedes run origin " +
                               format_valid_unix(origin));
      }
      flat.push_back(FlatEntry{s, &r, static_cast<std::uint64_t>(*lead)});
    }
  }
  std::stable_sort(flat.begin(), flat.end(),
                   [](const FlatEntry& a, const FlatEntry& b) { return a.record->valid_unix < b.record->valid_unix; });
  for (std::size_t i = 1; i < flat.size(); ++i) {
    const auto& a = flat[i - 1];
    const auto& b = flat[i];
    if (a.record->valid_unix == b.record->valid_unix) {
      return std::unexpected(duplicate_valid_time_text(a.record->label, display_path(sources[a.source].first),
                                                       a.record->time_index, display_path(sources[b.source].first),
                                                       b.record->time_index));
    }
  }
  bool exact = !reference;
  for (const auto& e : flat)
    if (e.lead % 3600 != 0) exact = true;

  ForecastHourTimeline out;
  out.origin_unix = origin;
  out.exact_time_axis = exact;
  out.records.resize(sources.size());
  for (std::size_t k = 0; k < flat.size(); ++k) {
    const auto& e = flat[k];
    PlannedSourceTime planned;
    planned.time_index = e.record->time_index;
    planned.valid_unix = e.record->valid_unix;
    planned.label = e.record->label;
    if (exact) {
      if (k > 0xFFFF) return std::unexpected("exact-time WRF ordinal slot exceeds u16 range");
      planned.storage_slot = static_cast<std::uint16_t>(k);
      planned.exact_time = sk_store::SksExactTime{e.lead, e.record->valid_unix};
    } else {
      const std::uint64_t hour = e.lead / 3600;
      if (hour > 0xFFFF) {
        return std::unexpected("time " + e.record->label + " is forecast hour " + std::to_string(hour) +
                               ", beyond sk-store's u16 hour range");
      }
      planned.storage_slot = static_cast<std::uint16_t>(hour);
    }
    out.records[e.source].push_back(std::move(planned));
  }
  for (auto& list : out.records)
    std::stable_sort(list.begin(), list.end(), [](const PlannedSourceTime& a, const PlannedSourceTime& b) {
      return a.time_index < b.time_index;
    });
  return out;
}

const std::vector<PlannedSourceTime>* ForecastHourTimeline::records_for_source(std::size_t index) const {
  if (index >= records.size()) return nullptr;
  return &records[index];
}

std::string ForecastHourTimeline::run_name(std::string_view identity, std::string_view profile) const {
  auto stamp = base::time::format(base::time::Instant{origin_unix, 0}, "%Y%m%d%H%M%S");
  std::string s = stamp ? *stamp : std::to_string(origin_unix);
  std::string out = "local_" + s + "_";
  out += identity;
  out += "_";
  out += profile;
  out += "_";
  out += IMPORT_SCIENCE_SCHEMA_VERSION;
  return out;
}

}  // namespace sk_reruraro
