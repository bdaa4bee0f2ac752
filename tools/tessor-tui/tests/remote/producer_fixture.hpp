// Node reply pieces for the reply tests: the runtime's records of one
// stamped run under a prepared parent run, carried as authority documents,
// and JSON editing helpers. Each test changes a record and rebuilds.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "base/hash/sha256.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace remote_fixture {

// A value as a parsed reply holds it: non-negative integers are u64.
inline json::Value parsed(const json::Value& v) { return *json::parse_value(json::to_text(v)); }

// Goes through text and back, so integer literals such as 4242 end up with the same number type as
// in a real reply.
inline json::Value object(std::initializer_list<std::pair<const std::string, json::Value>> members) {
  return parsed(json::Value(json::Value::Object(members)));
}

// Sets (or, with `erase`, removes) a member at a dotted path, making objects
// on the way.
inline void set(json::Value& v, std::string_view dotted, json::Value value) {
  // Walks down by pointer, so the change is made inside the caller's value and not in a copy.
  json::Value* at = &v;
  for (;;) {
    // A value on the way that is not an object is replaced and lost: setting "a.b" where "a" is 3
    // leaves {"a": {"b": ...}}.
    if (at->as_object() == nullptr) *at = json::Value(json::Value::Object{});
    const auto dot = dotted.find('.');
    const std::string key(dotted.substr(0, dot));
    if (dot == std::string_view::npos) {
      (*at->as_object())[key] = parsed(value);
      return;
    }
    // Indexing creates a missing key, and the next turn makes it an object.
    at = &(*at->as_object())[key];
    // Drops the key and its dot: "chain_pointer.sha256" becomes "sha256".
    dotted.remove_prefix(dot + 1);
  }
}
// Unlike `set`, creates nothing on the way. A path that is missing or runs into a value that is
// not an object leaves the document unchanged.
inline void erase(json::Value& v, std::string_view dotted) {
  json::Value* at = &v;
  for (;;) {
    auto* obj = at->as_object();
    if (obj == nullptr) return;
    const auto dot = dotted.find('.');
    const std::string key(dotted.substr(0, dot));
    if (dot == std::string_view::npos) {
      obj->erase(key);
      return;
    }
    auto it = obj->find(key);
    if (it == obj->end()) return;
    at = &it->second;
    dotted.remove_prefix(dot + 1);
  }
}

// {"utf8", "sha256"} of these exact bytes.
inline json::Value authority_of_text(const std::string& text) {
  // The hash covers the same string that is stored, so the two agree when built. Changing "utf8"
  // afterwards with `set` leaves the old hash, which gives a mismatch.
  return object({{"utf8", text}, {"sha256", base::sha256::hex(std::string_view(text))}});
}
// The record travels as a string of JSON text, not as a nested object, so its hash depends on the
// exact text the writer produces.
inline json::Value authority(const json::Value& record) { return authority_of_text(json::to_text(record)); }

// Has the length of a SHA-256 in hex but is no digest of any file here. Both plan events carry it,
// so they agree on the configuration.
inline const std::string kConfigSha = std::string(64, 'c');
inline const std::string kRoot = "/srv/out/job-1";
inline const std::string kStamped = kRoot + "/chain/run-a";

// The records of one stamped run "run-a" of job output root kRoot.
struct ProducerRecords {
  // Shares its pid with the stamped run's manifest below but has its own run_id, and its folder is
  // the job output root.
  json::Value parent_manifest = object({{"schema", "nimbra.run-manifest.v1"},
                                        {"route", "prepared"},
                                        {"run_dir", kRoot},
                                        {"outputs_dir", kRoot},
                                        {"pid", 4242},
                                        {"run_id", "parent-run"},
                                        {"events_path", kRoot + "/events.jsonl"}});
  json::Value parent_event = object({{"schema_version", "nimbra.run-plan.event.v1"},
                                     {"event", "resolved_plan"},
                                     {"config_source", "/srv/cfg/namelist.toml"},
                                     {"config_sha256", kConfigSha},
                                     {"sequence", 1}});
  // Matches the parent's event in source and hash; only the sequence differs.
  json::Value producer_event = object({{"schema_version", "nimbra.run-plan.event.v1"},
                                       {"event", "resolved_plan"},
                                       {"config_source", "/srv/cfg/namelist.toml"},
                                       {"config_sha256", kConfigSha},
                                       {"sequence", 2}});
  // The run_id and pid here are repeated as literals in commit_event or stamp(), so changing one
  // alone makes the records disagree.
  json::Value manifest = object({{"schema", "nimbra.run-manifest.v1"},
                                 {"run_id", "run-a-id"},
                                 {"pid", 4242},
                                 {"run_dir", kStamped},
                                 {"outputs_dir", kStamped},
                                 {"plan_source", "nimbra go /srv/cfg/namelist.toml"},
                                 {"events_path", kStamped + "/events.jsonl"}});
  // Names the last folder of kStamped. The newline is part of the hashed text.
  std::string chain_text = "run-a\n";
  // A committed output frame of the stamped run.
  json::Value commit_event = object({{"schema_version", "nimbra.run-plan.event.v1"},
                                     {"event", "output_committed"},
                                     {"domain", 1},
                                     {"sequence", 7},
                                     {"valid_time", "2024-05-01T06:00:00Z"},
                                     {"path", kStamped + "/wrfout_d01_2024-05-01_06:00:00"},
                                     {"run_id", "run-a-id"}});

  // Built from the current fields on each call, so a record changed beforehand still gets a
  // matching hash. The paths and sequence numbers are literals and do not follow: a new sequence
  // in parent_event leaves 1 beside it.
  [[nodiscard]] json::Value binding() const {
    json::Value b = object({{"schema", "nimbra.remote-producer-binding.v1"}});
    json::Value pm = authority(parent_manifest);
    set(pm, "remote_path", kRoot + "/run-manifest.json");
    json::Value pr = authority(parent_event);
    set(pr, "remote_path", kRoot + "/events.jsonl");
    set(pr, "sequence", 1);
    json::Value prod = authority(producer_event);
    set(prod, "remote_path", kStamped + "/events.jsonl");
    set(prod, "sequence", 2);
    // The pointer is plain text, so it is wrapped as it stands; passing it through the JSON writer
    // would add quotes and an escape.
    json::Value chain = authority_of_text(chain_text);
    set(chain, "remote_path", kRoot + "/chain/latest-run.txt");
    set(b, "parent_manifest", pm);
    set(b, "parent_resolved", pr);
    set(b, "producer_resolved", prod);
    set(b, "chain_pointer", chain);
    return b;
  }
  [[nodiscard]] json::Value manifest_document() const {
    json::Value m = authority(manifest);
    set(m, "remote_path", kStamped + "/run-manifest.json");
    return m;
  }
  // The sequence 7 outside the text repeats the one inside commit_event, and the path is the
  // events file of the stamped run, not the parent's.
  [[nodiscard]] json::Value commit_document() const {
    json::Value c = authority(commit_event);
    set(c, "remote_path", kStamped + "/events.jsonl");
    set(c, "sequence", 7);
    return c;
  }
  // The members every producer-bound reply object carries.
  void stamp(json::Value& reply_object) const {
    set(reply_object, "remote_output_root", kRoot);
    set(reply_object, "producer_binding", binding());
    set(reply_object, "run_manifest", manifest_document());
    set(reply_object, "run_id", "run-a-id");
    set(reply_object, "remote_pid", 4242);
  }
};

}  // namespace remote_fixture
