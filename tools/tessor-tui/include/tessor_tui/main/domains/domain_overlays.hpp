// The domain overlays' operations: the domain list of the draft and the
// guided form of one domain. Their keys are in overlay_keys.hpp.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tessor_tui/domains/forms.hpp"
#include "tessor_tui/main/state/app.hpp"

namespace tessor_tui::main {

// One label per domain of the draft's current text; empty without a
// configuration or when the domain tables cannot be read.
std::vector<std::string> draft_domain_labels(const ControllerApp& app);

// The guided form of one kind for a domain, built from the draft's current
// text, in place of any open overlay; on a refusal (or without a
// configuration) the status line says why and Domains opens at that row.
void open_domain_form(ControllerApp& app, std::size_t domain, domains::NestEditKind kind);

}  // namespace tessor_tui::main
