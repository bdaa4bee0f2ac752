// Checked filesystem operations of run publication.
#include "sk_reruraro/publish/fs.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/remove_tree.hpp"
#include "base/result.hpp"
#include "base/text/utf8.hpp"
#include "sk_store/error.hpp"

namespace sk_reruraro {

namespace fs = std::filesystem;

namespace {

std::string err_text(int code) { return base::fs::os_error_text(code); }
std::string err_text(const std::error_code& ec) { return base::fs::os_error_text(ec.value()); }

// lstat: 0 on success, else errno.
int lstat_errno(const fs::path& p, struct stat& st) {
  if (::lstat(p.c_str(), &st) != 0) return errno;
  return 0;
}

// Component-wise: path lies strictly below root (both canonical).
bool strictly_below(const fs::path& path, const fs::path& root) {
  // Walks both paths component by component. For root /a/b, the path /a/b/c matches on "/", "a"
  // and "b" and has "c" left over, so it passes, while /a/bc fails at "bc" against "b", where a
  // plain string prefix test would have accepted it.
  auto pi = path.begin();
  for (auto ri = root.begin(); ri != root.end(); ++ri, ++pi) {
    if (ri->empty()) continue;
    if (pi == path.end() || *pi != *ri) return false;
  }
  // Something must remain after the root's components, so the root itself is not a descendant of
  // itself. This keeps a cleanup or a rename from taking the whole root as its subject.
  for (; pi != path.end(); ++pi) {
    if (!pi->empty()) return true;
  }
  return false;
}

// The looser test is for the parent of a destination: a new entry directly under the root has the
// root itself as its parent.
bool at_or_below(const fs::path& path, const fs::path& root) { return path == root || strictly_below(path, root); }

}  // namespace

std::string shown(const fs::path& p) { return base::fs::display_path(p); }

// A false result means that stat failed for whatever reason, so a dangling link or an unreachable
// path reads as absent too. Callers that must tell these apart use lstat and look at errno.
bool exists_following_links(const fs::path& p) noexcept {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// Resolves both sides before comparing them, so links and ".." cannot hide where the path really
// lies; both must therefore exist. The resolved path is returned, and callers should go on with it
// rather than with the one they passed in.
PathResult checked_existing_descendant(const fs::path& root, const fs::path& path, std::string_view label) {
  std::error_code ec;
  fs::path croot = fs::canonical(root, ec);
  if (ec) return std::unexpected(fmt::format("resolve containment root {}: {}", shown(root), err_text(ec)));
  fs::path cpath = fs::canonical(path, ec);
  if (ec) return std::unexpected(fmt::format("resolve {} {}: {}", label, shown(path), err_text(ec)));
  if (!strictly_below(cpath, croot)) {
    return std::unexpected(fmt::format("{} {} is not a strict descendant of {}", label, shown(cpath), shown(croot)));
  }
  return cpath;
}

PathResult checked_regular_file_descendant(const fs::path& root, const fs::path& path, std::string_view label) {
  struct stat st {};
  // The type is taken with lstat before the path is resolved: canonical follows a final link,
  // after which a link to a regular file would look like the file itself. Links in the parent
  // components are still followed and are covered by the containment check.
  if (int e = lstat_errno(path, st); e != 0) {
    return std::unexpected(fmt::format("inspect {} {}: {}", label, shown(path), err_text(e)));
  }
  if (!S_ISREG(st.st_mode)) return std::unexpected(fmt::format("{} {} is not a regular file", label, shown(path)));
  return checked_existing_descendant(root, path, label);
}

PathResult checked_real_directory(const fs::path& root, const fs::path& path, std::string_view label) {
  struct stat st {};
  if (int e = lstat_errno(path, st); e != 0) {
    return std::unexpected(fmt::format("inspect {} {}: {}", label, shown(path), err_text(e)));
  }
  // lstat reports a link to a directory as a link, so only a directory in its own right gets past
  // this point.
  if (!S_ISDIR(st.st_mode)) return std::unexpected(fmt::format("{} {} is not a real directory", label, shown(path)));
  return checked_existing_descendant(root, path, label);
}

PublishResult checked_destination(const fs::path& root, const fs::path& path, std::string_view label) {
  // This gives an early refusal with a clear message. Another process can still create the name
  // afterwards, so checked_rename does not rest on this test alone and moves with
  // rename_noreplace.
  if (exists_following_links(path)) return std::unexpected(fmt::format("{} {} already exists", label, shown(path)));
  return checked_destination_location(root, path, label);
}

PublishResult checked_destination_location(const fs::path& root, const fs::path& path, std::string_view label) {
  // The destination need not exist and so cannot be resolved itself. Its parent is resolved and
  // the last component is judged as a name: for /s/m/r under root /s, /s/m must exist and lie at
  // or below /s, and "r" must be an acceptable component.
  const fs::path parent = path.parent_path();
  if (parent.empty()) return std::unexpected(fmt::format("{} {} has no parent", label, shown(path)));
  std::error_code ec;
  fs::path croot = fs::canonical(root, ec);
  if (ec) return std::unexpected(fmt::format("resolve {} root {}: {}", label, shown(root), err_text(ec)));
  fs::path cparent = fs::canonical(parent, ec);
  if (ec) return std::unexpected(fmt::format("resolve {} parent {}: {}", label, shown(parent), err_text(ec)));
  if (!at_or_below(cparent, croot)) {
    return std::unexpected(fmt::format("{} parent {} is outside {}", label, shown(cparent), shown(croot)));
  }
  const fs::path name = path.filename();
  const std::string n = name.native();
  // A path ending in a slash has an empty filename, and "." or ".." would name a directory other
  // than a new entry of the parent that was just checked.
  if (n.empty() || n == "." || n == ".." || !base::utf8::is_valid(n)) {
    return std::unexpected(fmt::format("{} {} has no UTF-8 filename", label, shown(path)));
  }
  if (auto v = sk_store::validate_store_component(label, n); !v) return std::unexpected(v.error().text);
  return {};
}

std::expected<bool, std::string> existing_real_directory(const fs::path& path, std::string_view label) {
  struct stat st {};
  if (int e = lstat_errno(path, st); e != 0) {
    // Only ENOENT counts as absent. Recovery picks its action from these answers, so a directory
    // that cannot be inspected has to stop it with an error rather than pass for a missing one.
    if (e == ENOENT) return false;
    return std::unexpected(fmt::format("inspect {} {}: {}", label, shown(path), err_text(e)));
  }
  if (!S_ISDIR(st.st_mode)) return std::unexpected(fmt::format("{} {} is not a real directory", label, shown(path)));
  return true;
}

PublishResult sync_directory(const fs::path& dir) {
  if (auto r = base::fs::sync_directory(dir, base::fs::DirSync::Strict); !r) return std::unexpected(r.error().text);
  return {};
}

// Moves the source by its resolved path and never onto an existing destination, whose parent must
// already exist. Nothing is flushed here: a caller that needs the move to survive a crash syncs
// the directories concerned afterwards.
PublishResult checked_rename(const fs::path& source_root, const fs::path& source, const fs::path& destination_root,
                             const fs::path& destination, std::string_view label) {
  TESSOR_ASSIGN_OR_RETURN(auto src, checked_existing_descendant(source_root, source, fmt::format("{} source", label)));
  TESSOR_TRY(checked_destination(destination_root, destination, fmt::format("{} destination", label)));
  if (auto r = base::fs::rename_noreplace(src, destination); !r) {
    return std::unexpected(
        fmt::format("{}: rename {} to {} failed: {}", label, shown(src), shown(destination), err_text(r.error().code)));
  }
  return {};
}

PublishResult safe_remove_tree(const fs::path& root, const fs::path& target) {
  // A target that is already gone counts as success, which lets a cleanup be repeated after an
  // interruption.
  if (!exists_following_links(target)) return {};
  struct stat st {};
  if (int e = lstat_errno(target, st); e != 0) {
    return std::unexpected(fmt::format("inspect cleanup path {}: {}", shown(target), err_text(e)));
  }
  // Must come before the path is resolved below; otherwise the link's target, if it lay under the
  // root, would be handed to the recursive removal.
  if (S_ISLNK(st.st_mode))
    return std::unexpected(fmt::format("refusing to recursively remove symlink {}", shown(target)));
  TESSOR_ASSIGN_OR_RETURN(auto resolved, checked_existing_descendant(root, target, "cleanup path"));
  if (!S_ISDIR(st.st_mode)) {
    return std::unexpected(fmt::format("cleanup path {} is not a directory", shown(resolved)));
  }
  // The walk never follows a link, the folder itself included: one put in
  // its place meanwhile is removed as a link, and what it points at stays.
  if (auto r = base::fs::remove_tree(resolved); !r) {
    return std::unexpected(fmt::format("remove cleanup tree {}: {}", shown(resolved), err_text(r.error().code)));
  }
  return {};
}

}  // namespace sk_reruraro
