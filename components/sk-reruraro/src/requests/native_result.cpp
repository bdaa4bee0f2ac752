#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "base/fs.hpp"
#include "base/result.hpp"
#include "base/text/utf8.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "sk_reruraro/requests/native_render.hpp"

namespace sk_reruraro::native {

namespace {

json::Value identity_value(const FrameIdentity& id) {
  json::Value::Object o;
  o.emplace("case_id", json::Value(id.case_id));
  o.emplace("lead_seconds", json::Value(id.lead_seconds));
  o.emplace("member", id.member ? json::Value(static_cast<std::uint64_t>(*id.member)) : json::Value(nullptr));
  o.emplace("model", json::Value(id.model));
  o.emplace("source", json::Value(id.source));
  o.emplace("source_sha256", json::Value(id.source_sha256));
  o.emplace("valid_unix", json::Value(id.valid_unix));
  return json::Value(std::move(o));
}

}  // namespace

std::expected<std::string, std::string> native_render_result_json(const ProcessResult& receipt, std::uint32_t width,
                                                                  std::uint32_t height,
                                                                  const std::vector<PanelRecord>& panels,
                                                                  std::uint64_t elapsed_ms) {
  json::Value::Array panel_values;
  panel_values.reserve(panels.size());
  for (const auto& p : panels) {
    // A path that is not UTF-8 cannot be written without changing it.
    if (!base::utf8::is_valid(p.path.native())) {
      return std::unexpected("rendered file path is not valid UTF-8: " + base::fs::display_path(p.path));
    }
    json::Value::Object o;
    o.emplace("bytes", json::Value(p.bytes));
    o.emplace("path", json::Value(p.path.native()));
    o.emplace("sha256", json::Value(p.sha256));
    o.emplace("slug", json::Value(p.slug));
    panel_values.emplace_back(std::move(o));
  }
  const ProcessedFrame& f = receipt.frame;
  // The map keeps its keys in byte order whatever order they are added in.
  json::Value::Object doc;
  doc.emplace("wrf_imported", json::Value(false));
  doc.emplace("width", json::Value(static_cast<std::uint64_t>(width)));
  doc.emplace("volume_store_created", json::Value(false));
  doc.emplace("source_store_sha256", json::Value(f.sks_sha256));
  doc.emplace("schema", json::Value(RESULT_SCHEMA));
  doc.emplace("processing", json::Value("existing_compact_store"));
  doc.emplace("panels", json::Value(std::move(panel_values)));
  doc.emplace("identity", identity_value(f.identity));
  doc.emplace("height", json::Value(static_cast<std::uint64_t>(height)));
  doc.emplace("grid_sha256", json::Value(f.grid_sha256));
  doc.emplace("frame_id", json::Value(f.id));
  doc.emplace("elapsed_ms", json::Value(elapsed_ms));
  doc.emplace("domain", json::Value(receipt.domain));
  return json::to_text(json::Value(std::move(doc)), json::Layout::Pretty);
}

std::expected<void, std::string> write_native_render_result(const std::filesystem::path& path,
                                                            const ProcessResult& receipt, std::uint32_t width,
                                                            std::uint32_t height,
                                                            const std::vector<PanelRecord>& panels,
                                                            std::uint64_t elapsed_ms) {
  TESSOR_ASSIGN_OR_RETURN(auto text, native_render_result_json(receipt, width, height, panels, elapsed_ms));
  // Written whole under a temporary sibling and published without ever
  // replacing a file that appeared at the path in the meantime.
  const auto tmp = base::fs::temp_sibling(path);
  auto created = base::fs::create_temporary(tmp);
  if (!created) return std::unexpected(created.error().text);
  auto* fd = &created->fd;
  const auto fail = [&](base::fs::SysError e) -> std::expected<void, std::string> {
    ::unlink(tmp.c_str());
    return std::unexpected(std::move(e.text));
  };
  if (auto w = base::fs::write_all(fd->get(), std::as_bytes(std::span(text.data(), text.size()))); !w)
    return fail(w.error());
  if (auto s = base::fs::fsync_file(fd->get()); !s) return fail(s.error());
  if (::close(fd->release()) != 0) return fail(base::fs::os_failure(errno, "cannot close", tmp));
  if (auto r = base::fs::rename_noreplace(tmp, path); !r) {
    // File systems without the no-replace rename publish through a hard
    // link, which refuses an existing name just the same.
    if (r.error().code != EINVAL && r.error().code != ENOSYS) return fail(r.error());
    if (::link(tmp.c_str(), path.c_str()) != 0) {
      const int e = errno;
      return fail(base::fs::os_failure(e, "cannot link", path));
    }
    ::unlink(tmp.c_str());
  }
  created->held.release();
  const auto parent = path.parent_path();
  if (auto d = base::fs::sync_directory(parent.empty() ? std::filesystem::path(".") : parent); !d)
    return std::unexpected(d.error().text);
  return {};
}

}  // namespace sk_reruraro::native
