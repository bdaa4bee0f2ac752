// The Nodes screen as the controller holds it: the panel's state and the
// real node state behind it (the node store, the one request slot and the
// session of the selected node), read from the store on first use.
//
// use_node_panel() plugs the panel and the node area into the controller's
// services; the controller's own node records (NodeStore, NodeWorker,
// NodeNotice) are then kept as a mirror of this state after every change,
// so the rest of the controller reads them as before.
#pragma once

#include "tessor_tui/node_ui/nodes_ui.hpp"
#include "tessor_tui/remote/node_store.hpp"

namespace tessor_tui::main {

struct ControllerServices;
struct NodeProfile;

struct NodesScreen {
  node_ui::NodesUi ui;
  remote::NodeState remote;
  bool loaded = false;
};

// The node area's record of a controller profile (the plot products joined
// with ",").
remote::NodeProfile node_area_profile(const NodeProfile& profile);

// Replaces the node services (store loading, the Nodes screen's keys,
// clicks, pastes and drawing, node requests, their outcomes and the log
// refresh) with the real ones.
void use_node_panel(ControllerServices& services);

}  // namespace tessor_tui::main
