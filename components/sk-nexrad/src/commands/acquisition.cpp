// The archive and real-time commands, which need the acquisition layer.
#include <string>

#include "sk_nexrad/commands/handlers.hpp"

namespace sk_nexrad {
namespace {

// Refuses every archive and real-time command with an error that names it, without reading the
// options or reaching the network. The handlers keep the signatures that dispatch calls.
// run_archive_list and run_archive_fetch are also defined in archive_commands.cpp, so one program
// can link only one of the two files.
NexradError not_available(std::string_view command) {
  return invalid_data_error("sk_nexrad " + std::string(command) +
                            " is not available in this build: it reaches the object store through the NEXRAD "
                            "acquisition layer, which this build does not carry yet; decode, verify and sites work "
                            "on local files");
}

}  // namespace

std::expected<std::string, NexradError> run_archive_list(const NexradOptions&) {
  return std::unexpected(not_available("list"));
}

std::expected<std::string, NexradError> run_archive_fetch(const NexradOptions&) {
  return std::unexpected(not_available("fetch"));
}

std::expected<std::string, NexradError> run_live_command(const NexradOptions&, bool fetch) {
  return std::unexpected(not_available(fetch ? "live-fetch" : "live-list"));
}

}  // namespace sk_nexrad
