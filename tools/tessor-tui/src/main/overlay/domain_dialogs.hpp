// Content and buttons of the domain dialogs and of the ERA5 provider
// chooser, drawn into the content and button areas of the dialog frame.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "tessor_tui/main/state/app.hpp"
#include "tessor_tui/term/buffer.hpp"

namespace tessor_tui::main {

// The domain rows of the open draft, or the message why there are none; no
// open configuration gives no rows.
std::expected<std::vector<std::string>, std::string> domain_dialog_rows(const ControllerApp& app);
// A form row that switches its policy off ("Policy enabled" set to "false").
bool is_disabled_policy_row(const domains::NestField& row);

void draw_domains_dialog(term::Buffer& buf, ControllerApp& app, const overlay::Domains& o, term::Rect content,
                         term::Rect buttons);
void draw_domain_settings_dialog(term::Buffer& buf, ControllerApp& app, const overlay::DomainSettings& o,
                                 term::Rect content, term::Rect buttons);
void draw_domain_form_dialog(term::Buffer& buf, ControllerApp& app, const overlay::DomainForm& o, term::Rect content,
                             term::Rect buttons);
// Lowers the scroll to the last page and stores it back.
void draw_remove_domains_dialog(term::Buffer& buf, ControllerApp& app, overlay::RemoveDomains& o, term::Rect content,
                                term::Rect buttons);
void draw_era5_provider_dialog(term::Buffer& buf, ControllerApp& app, const overlay::Era5Provider& o,
                               term::Rect content, term::Rect buttons);

}  // namespace tessor_tui::main
