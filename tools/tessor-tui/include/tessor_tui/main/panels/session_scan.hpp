// The test for a controller session that another instance is still setting
// up: one entry of a `.tessor-tui` folder listing at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace tessor_tui::main {

enum class SessionScan : std::uint8_t { Found, NotFound, Stop };

// Each scan looks at this many entries at most.
inline constexpr std::size_t kSessionScanEntries = 4096;

// One entry of the `.tessor-tui` listing (null when it could not be read):
// found when it is a "companion-" folder without status.json modified less
// than 30 s before now; otherwise stop once `remaining` (decreased here)
// reaches 0, else not found.
SessionScan fresh_companion_session(const std::filesystem::directory_entry* entry, std::int64_t now_unix_ms,
                                    std::size_t& remaining);

}  // namespace tessor_tui::main
