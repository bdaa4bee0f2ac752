// The identity list of the saved SSH nodes.
#include "tessor_tui/main/lists/node_identities.hpp"

namespace tessor_tui::main {

// Gives one record per saved profile, in the order given and with duplicates kept. Of the
// connection settings only the digest from node_connection_sha256 is written; host, port and paths
// get no field.
std::vector<json::Value> node_identity_list(const std::vector<remote::NodeProfile>& profiles) {
  std::vector<json::Value> out;
  out.reserve(profiles.size());
  for (const remote::NodeProfile& p : profiles) {
    json::Value::Object record;
    record.emplace("connection_sha256", remote::node_connection_sha256(p));
    record.emplace("kind", "ssh");
    record.emplace("name", p.name);
    record.emplace("node_id", p.id);
    out.emplace_back(std::move(record));
  }
  return out;
}

}  // namespace tessor_tui::main
