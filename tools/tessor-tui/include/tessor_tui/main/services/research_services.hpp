// The research workspace operations of ControllerServices, backed by the
// built-in research catalogue and the research browser.
#pragma once

#include "tessor_tui/guide/guide.hpp"
#include "tessor_tui/main/services/services.hpp"

namespace tessor_tui::main {

// The research browser's keys, clicks and drawing, and the configuration
// look-ups, label, family and guide prefill.
void set_research_services(ControllerServices& s);

// Draws the research browser of the open ModeBrowser overlay over the body.
void draw_research_browser_overlay(ControllerApp& app, term::Frame& frame, term::Rect body);

// The guide's look-ups of research configurations and their families.
void add_research_lookups(guide::GuideCatalog& catalog);

}  // namespace tessor_tui::main
