// Groups: listings of both storage forms, soft links, child lookup,
// attributes and path resolution with the per-file path cache.
#include <algorithm>
#include <map>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "attribute_internal.hpp"
#include "layra/internal/format.hpp"
#include "layra/group.hpp"
#include "path_cache.hpp"
#include "base/result.hpp"

namespace layra {

namespace {

constexpr std::uint32_t kMaxSoftLinkDepth = 16;

std::string join_path(std::string_view parent, std::string_view name) {
  if (parent.empty() || parent == "/") return "/" + std::string(name);
  return std::string(parent) + "/" + std::string(name);
}

// The links of an old-style group, from its symbol table.
Result<std::vector<StoredLink>> old_style_links(const Hdf5Group& g, const SymbolTableMessage& st) {
  const auto& file = g.file;
  const auto& s = *file->storage;
  const std::uint8_t o = file->size_of_offsets();
  const std::uint8_t l = file->size_of_lengths();
  TESSOR_ASSIGN_OR_RETURN(auto heap, read_local_heap(s, st.local_heap_address, o, l));
  TESSOR_ASSIGN_OR_RETURN(auto entries, walk_btree_v1(s, st.btree_address, o, l, std::nullopt, {}, std::nullopt));
  std::vector<StoredLink> out;
  for (const auto& e : entries) {
    const std::uint64_t node = e.child;
    TESSOR_ASSIGN_OR_RETURN(
        auto head_view,
        s.read_range(node, std::min<std::uint64_t>(2 * std::uint64_t{o} + 8, s.len() > node ? s.len() - node : 0)));
    auto head = storage_bytes(head_view);
    if (head.size() < 4) return std::unexpected(unexpected_eof(0, 4, head.size()));
    if (!(head[0] == 'S' && head[1] == 'N' && head[2] == 'O' && head[3] == 'D')) {
      return std::unexpected(invalid_data(fmt::format("expected SNOD signature at offset 0x{:x}", node)));
    }
    if (head.size() < 5) return std::unexpected(unexpected_eof(4, 1, 0));
    if (head[4] != 1)
      return std::unexpected(invalid_data(fmt::format("unsupported symbol table node version {}", unsigned{head[4]})));
    if (head.size() < 8) return std::unexpected(unexpected_eof(5, 3, head.size() - 5));
    const std::uint64_t n = std::uint64_t{head[6]} | (std::uint64_t{head[7]} << 8);
    // An entry holds a name offset (L bytes), an address (O bytes), the
    // cache type, 4 reserved bytes and the 16-byte scratch pad.
    TESSOR_ASSIGN_OR_RETURN(auto node_view, s.read_range(node, 8 + n * (std::uint64_t{o} + std::uint64_t{l} + 24)));
    ByteReader r(storage_bytes(node_view));
    TESSOR_ASSIGN_OR_RETURN(auto symbols, parse_symbol_table_node(r, o, l));
    for (const auto& sym : symbols) {
      TESSOR_ASSIGN_OR_RETURN(auto name, read_local_heap_string(heap, sym.link_name_offset, s));
      if (sym.cache_type == 2) {
        // A soft link: the scratch pad holds the offset of its value in the
        // local heap. It is followed like a soft link of a new-style group;
        // one whose value cannot be read is left out.
        const std::uint64_t at = std::uint64_t{sym.scratch_pad[0]} | (std::uint64_t{sym.scratch_pad[1]} << 8) |
                                 (std::uint64_t{sym.scratch_pad[2]} << 16) | (std::uint64_t{sym.scratch_pad[3]} << 24);
        auto value = read_local_heap_string(heap, at, s);
        if (!value) continue;
        out.push_back(StoredLink{std::move(name), 0, std::move(*value)});
        continue;
      }
      out.push_back(StoredLink{std::move(name), sym.object_header_address, std::nullopt});
    }
  }
  return out;
}

enum class ObjectKind { Group, Dataset, Datatype };

// What the object at `address` is. The first data layout message makes it a
// dataset, the first link, link info, group info or symbol table message a
// group. A header that neither decides is a committed (named) datatype when
// it holds a datatype message and no dataspace, and a group otherwise.
Result<ObjectKind> object_kind(const Hdf5File& file, std::uint64_t address) {
  TESSOR_ASSIGN_OR_RETURN(auto header, load_object_header(file, address));
  bool datatype = false;
  bool dataspace = false;
  for (const auto& m : header->messages) {
    if (std::holds_alternative<DataLayout>(m)) return ObjectKind::Dataset;
    if (std::holds_alternative<LinkMessage>(m) || std::holds_alternative<LinkInfo>(m) ||
        std::holds_alternative<GroupInfo>(m) || std::holds_alternative<SymbolTableMessage>(m)) {
      return ObjectKind::Group;
    }
    datatype = datatype || std::holds_alternative<Datatype>(m);
    dataspace = dataspace || std::holds_alternative<Dataspace>(m);
  }
  return datatype && !dataspace ? ObjectKind::Datatype : ObjectKind::Group;
}

Hdf5Group make_group(const Hdf5Group& parent, std::string name, std::uint64_t address) {
  Hdf5Group g;
  g.path = join_path(parent.path, name);
  g.name = std::move(name);
  g.file = parent.file;
  g.address = address;
  g.root_address = parent.root_address;
  return g;
}

// The address of the member of g named `name` as a listing of g at
// `depth` gives it, or none when the listing holds no such member. Only
// the link of that name is followed; a group whose stored links repeat a
// name is listed whole, since its listing then depends on every link.
Result<std::optional<std::uint64_t>> find_member(const Hdf5Group& g, std::string_view name, std::uint32_t depth);

Result<Hdf5Group> open_child_group_at(const Hdf5Group& g, std::string_view name, std::uint32_t depth) {
  TESSOR_ASSIGN_OR_RETURN(auto address, find_member(g, name, depth));
  if (!address) return std::unexpected(text_error(Hdf5ErrorKind::GroupNotFound, std::string(name)));
  TESSOR_ASSIGN_OR_RETURN(auto is_group, object_is_group(g.file, *address));
  if (!is_group) {
    return std::unexpected(
        text_error(Hdf5ErrorKind::GroupNotFound, fmt::format("'{}' is a dataset, not a group", name)));
  }
  return make_group(g, std::string(name), *address);
}

}  // namespace

std::vector<std::string> split_path_components(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i <= text.size()) {
    const std::size_t j = text.find('/', i);
    const std::size_t end = j == std::string_view::npos ? text.size() : j;
    if (end > i) out.emplace_back(text.substr(i, end - i));
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  return out;
}

Hdf5Error with_path_context(Hdf5Error e, std::string_view path) {
  return with_context(std::move(e), std::string(path));
}

Result<Hdf5Group> root_group(const Hdf5File& file) {
  const auto& sb = file->superblock;
  std::uint64_t root = 0;
  if (sb.root_object_header_address)
    root = *sb.root_object_header_address;
  else if (sb.root_symbol_table_entry)
    root = sb.root_symbol_table_entry->object_header_address;
  else
    return std::unexpected(invalid_data("superblock has no root group reference"));
  Hdf5Group g;
  g.name = "/";
  g.path = "/";
  g.file = file;
  g.address = root;
  g.root_address = root;
  return g;
}

namespace {

// Listings made while one outermost call runs, keyed by group, root and
// soft-link depth. A listing resolves every soft link of its group, and a
// resolution lists groups one level deeper; without this a group holding
// several soft links would be listed exponentially often.
struct ListingMemo {
  std::map<std::tuple<std::uint64_t, std::uint64_t, std::uint32_t>, Result<std::vector<GroupMember>>> listings;
};
thread_local ListingMemo* active_memo = nullptr;

class MemoScope {
 public:
  MemoScope() {
    if (!active_memo) {
      active_memo = &own_;
      owner_ = true;
    }
  }
  ~MemoScope() {
    if (owner_) active_memo = nullptr;
  }
  MemoScope(const MemoScope&) = delete;
  MemoScope& operator=(const MemoScope&) = delete;

 private:
  ListingMemo own_;
  bool owner_ = false;
};

Result<std::vector<GroupMember>> list_group_links_uncached(const Hdf5Group& g, std::uint32_t depth);

}  // namespace

Result<std::vector<GroupMember>> list_group_links(const Hdf5Group& g, std::uint32_t depth) {
  // Listings from the top (depth 0) are kept per file: lookups by name and
  // path resolution list the same groups again and again.
  auto& cache = *g.file->group_listing_cache;
  if (depth == 0) {
    std::lock_guard lock(cache.mutex);
    if (auto it = cache.map.find(g.address); it != cache.map.end()) return *it->second;
  }
  MemoScope scope;
  const auto key = std::make_tuple(g.address, g.root_address, depth);
  if (auto it = active_memo->listings.find(key); it != active_memo->listings.end()) return it->second;
  auto r = list_group_links_uncached(g, depth);
  active_memo->listings.emplace(key, r);
  if (r && depth == 0) {
    std::lock_guard lock(cache.mutex);
    cache.map.emplace(g.address, std::make_shared<const std::vector<GroupMember>>(*r));
  }
  return r;
}

namespace {

void order_dense_links(std::vector<LinkMessage>& links) {
  const bool tracked = std::all_of(links.begin(), links.end(), [](const LinkMessage& m) { return m.creation_order; });
  if (tracked) {
    std::stable_sort(links.begin(), links.end(),
                     [](const LinkMessage& a, const LinkMessage& b) { return *a.creation_order < *b.creation_order; });
  } else {
    std::stable_sort(links.begin(), links.end(),
                     [](const LinkMessage& a, const LinkMessage& b) { return a.name < b.name; });
  }
}

// The stored links of g, read once per file.
Result<std::shared_ptr<const StoredLinks>> read_stored_links(const Hdf5Group& g) {
  const auto& file = g.file;
  const std::uint8_t o = file->size_of_offsets();
  TESSOR_ASSIGN_OR_RETURN(auto header, load_object_header(file, g.address));
  auto out = std::make_shared<StoredLinks>();
  std::vector<const LinkMessage*> links;
  const LinkInfo* info = nullptr;
  bool old_style = false;
  for (const auto& m : header->messages) {
    if (const auto* lm = std::get_if<LinkMessage>(&m))
      links.push_back(lm);
    else if (const auto* li = std::get_if<LinkInfo>(&m))
      info = li;
    else if (const auto* st = std::get_if<SymbolTableMessage>(&m)) {
      TESSOR_ASSIGN_OR_RETURN(auto members, old_style_links(g, *st));
      out->listed = std::move(members);
      old_style = true;
    }
  }
  auto add_link = [](const LinkMessage& lm, std::vector<StoredLink>& into) {
    if (const auto* h = std::get_if<HardLink>(&lm.target)) {
      into.push_back(StoredLink{lm.name, h->address, std::nullopt});
    } else if (const auto* sl = std::get_if<SoftLink>(&lm.target)) {
      into.push_back(StoredLink{lm.name, 0, sl->path});
    }
  };
  if (!old_style) {
    for (const auto* lm : links) add_link(*lm, out->listed);
    if (info && !is_undefined_address(info->fractal_heap_address, o)) {
      const auto& s = *file->storage;
      const std::uint8_t l = file->size_of_lengths();
      TESSOR_ASSIGN_OR_RETURN(auto heap, load_fractal_heap_header(s, info->fractal_heap_address, o, l));
      TESSOR_ASSIGN_OR_RETURN(auto bh, load_btree_v2_header(s, info->name_index_address, o, l));
      TESSOR_ASSIGN_OR_RETURN(auto records, collect_btree_v2_records(s, bh, o, l, std::nullopt, std::nullopt));
      TESSOR_ASSIGN_OR_RETURN(auto stored, read_dense_links(heap, records, s, o, l, file->max_read_bytes));
      // The name index holds the links in the order of their name hashes,
      // which means nothing to a reader: list them in creation order when
      // the group tracks it, else by name.
      order_dense_links(stored);
      for (const auto& lm : stored) add_link(lm, out->dense);
    }
  }
  for (const auto* from : {&out->listed, &out->dense}) {
    for (const auto& link : *from) {
      if (!out->first.emplace(link.name, &link).second) out->names_repeat = true;
    }
  }
  return std::shared_ptr<const StoredLinks>(std::move(out));
}

Result<std::shared_ptr<const StoredLinks>> stored_links(const Hdf5Group& g) {
  auto& cache = *g.file->group_listing_cache;
  {
    std::lock_guard lock(cache.mutex);
    if (auto it = cache.stored.find(g.address); it != cache.stored.end()) return it->second;
  }
  TESSOR_ASSIGN_OR_RETURN(auto links, read_stored_links(g));
  std::lock_guard lock(cache.mutex);
  return cache.stored.emplace(g.address, std::move(links)).first->second;
}

Result<std::vector<GroupMember>> list_group_links_uncached(const Hdf5Group& g, std::uint32_t depth) {
  TESSOR_ASSIGN_OR_RETURN(auto stored, stored_links(g));
  auto members = [&](const std::vector<StoredLink>& from) {
    std::vector<GroupMember> out;
    out.reserve(from.size());
    for (const auto& link : from) {
      if (!link.soft_target) {
        out.push_back(GroupMember{link.name, link.address});
      } else if (auto a = resolve_soft_link(g, *link.soft_target, depth)) {
        out.push_back(GroupMember{link.name, *a});
      }
    }
    return out;
  };
  return merge_group_members(members(stored->listed), members(stored->dense), g.path);
}

Result<std::optional<std::uint64_t>> find_member(const Hdf5Group& g, std::string_view name, std::uint32_t depth) {
  TESSOR_ASSIGN_OR_RETURN(auto stored, stored_links(g));
  if (stored->names_repeat) {
    TESSOR_ASSIGN_OR_RETURN(auto members, list_group_links(g, depth));
    for (const auto& m : members) {
      if (m.name == name) return std::optional<std::uint64_t>(m.address);
    }
    return std::optional<std::uint64_t>();
  }
  const auto it = stored->first.find(name);
  if (it == stored->first.end()) return std::optional<std::uint64_t>();
  const StoredLink& link = *it->second;
  if (!link.soft_target) return std::optional<std::uint64_t>(link.address);
  // A soft link that does not resolve is left out of the listing.
  auto a = resolve_soft_link(g, *link.soft_target, depth);
  if (!a) return std::optional<std::uint64_t>();
  return std::optional<std::uint64_t>(*a);
}

}  // namespace

Result<std::vector<GroupMember>> merge_group_members(std::vector<GroupMember> listed, std::vector<GroupMember> dense,
                                                     std::string_view group_path) {
  // Members already listed (same name and address) are not repeated.
  std::unordered_map<std::string, std::vector<std::uint64_t>> seen;
  for (const auto& m : listed) seen[m.name].push_back(m.address);
  for (auto& m : dense) {
    auto& addrs = seen[m.name];
    if (std::find(addrs.begin(), addrs.end(), m.address) != addrs.end()) continue;
    addrs.push_back(m.address);
    listed.push_back(std::move(m));
  }
  std::unordered_set<std::string_view> names;
  for (const auto& m : listed) {
    if (!names.insert(m.name).second) {
      return std::unexpected(invalid_data(fmt::format("group {} holds two links named '{}'", group_path, m.name)));
    }
  }
  return listed;
}

Result<std::uint64_t> resolve_soft_link(const Hdf5Group& g, std::string_view target, std::uint32_t depth) {
  if (depth >= kMaxSoftLinkDepth) {
    return std::unexpected(
        other_error(fmt::format("soft link resolution exceeded maximum depth ({}) \xE2\x80\x94 possible cycle at '{}'",
                                kMaxSoftLinkDepth, target)));
  }
  const auto parts = split_path_components(target);
  if (parts.empty()) return g.root_address;
  Hdf5Group walk;
  walk.name = "";
  walk.path = "/";
  walk.file = g.file;
  walk.address = target.starts_with('/') ? g.root_address : g.address;
  walk.root_address = g.root_address;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    TESSOR_ASSIGN_OR_RETURN(auto next, open_child_group_at(walk, parts[i], depth + 1));
    walk = std::move(next);
  }
  TESSOR_ASSIGN_OR_RETURN(auto found, find_member(walk, parts.back(), depth + 1));
  if (found) return *found;
  return std::unexpected(other_error(fmt::format("soft link target '{}' not found", target)));
}

Result<bool> object_is_group(const Hdf5File& file, std::uint64_t address) {
  TESSOR_ASSIGN_OR_RETURN(auto kind, object_kind(file, address));
  return kind == ObjectKind::Group;
}

namespace {

// The dataset a member names, or the error its header or dataset messages
// give.
Result<Hdf5Dataset> open_dataset_member(const Hdf5File& file, const GroupMember& member, std::string_view parent_path) {
  TESSOR_ASSIGN_OR_RETURN(auto header, load_object_header(file, member.address));
  TESSOR_ASSIGN_OR_RETURN(auto d, dataset_from_header(file, member.address, member.name, *header));
  d.path = join_path(parent_path, member.name);
  return d;
}

}  // namespace

std::optional<Hdf5Dataset> try_open_dataset(const Hdf5File& file, const GroupMember& member,
                                            std::string_view parent_path) {
  auto d = open_dataset_member(file, member, parent_path);
  if (!d) return std::nullopt;
  return std::move(*d);
}

Result<Hdf5Group> open_child_group(const Hdf5Group& g, std::string_view name) {
  return open_child_group_at(g, name, 0);
}

Result<Hdf5Dataset> open_child_dataset(const Hdf5Group& g, std::string_view name) {
  TESSOR_ASSIGN_OR_RETURN(auto address, find_member(g, name, 0));
  if (address) {
    if (auto d = try_open_dataset(g.file, GroupMember{std::string(name), *address}, g.path)) return std::move(*d);
  }
  return std::unexpected(text_error(Hdf5ErrorKind::DatasetNotFound, std::string(name)));
}

Result<GroupMembers> group_members(const Hdf5Group& g) {
  TESSOR_ASSIGN_OR_RETURN(auto members, list_group_links(g, 0));
  GroupMembers out;
  // A member whose header does not load, or a dataset that does not open,
  // fails the listing with its own error.
  for (const auto& m : members) {
    auto kind = object_kind(g.file, m.address);
    if (!kind) return std::unexpected(with_path_context(std::move(kind.error()), join_path(g.path, m.name)));
    if (*kind == ObjectKind::Group) {
      out.subgroups.push_back(make_group(g, m.name, m.address));
      continue;
    }
    // A committed datatype is a member of the group but neither a group
    // nor a dataset.
    if (*kind == ObjectKind::Datatype) continue;
    auto d = open_dataset_member(g.file, m, g.path);
    if (!d) return std::unexpected(with_path_context(std::move(d.error()), join_path(g.path, m.name)));
    out.datasets.push_back(std::move(*d));
  }
  return out;
}

Result<std::vector<Hdf5Group>> child_groups(const Hdf5Group& g) {
  TESSOR_ASSIGN_OR_RETURN(auto m, group_members(g));
  return std::move(m.subgroups);
}

Result<std::vector<Hdf5Attribute>> group_attributes(const Hdf5Group& g) {
  TESSOR_ASSIGN_OR_RETURN(auto header, load_object_header(g.file, g.address));
  const auto& f = *g.file;
  TESSOR_ASSIGN_OR_RETURN(auto messages, collect_attribute_messages(*header, *f.storage, f.size_of_offsets(),
                                                                    f.size_of_lengths(), f.max_read_bytes));
  TESSOR_TRY(check_unique_attribute_names(messages, "group " + g.path));
  return attributes_from_messages(std::move(messages), *f.storage, f.size_of_offsets(), f.size_of_lengths());
}

Result<Hdf5Attribute> group_attribute(const Hdf5Group& g, std::string_view name) {
  TESSOR_ASSIGN_OR_RETURN(auto all, group_attributes(g));
  for (auto& a : all) {
    if (a.name == name) return std::move(a);
  }
  return std::unexpected(text_error(Hdf5ErrorKind::AttributeNotFound, std::string(name)));
}

Result<Hdf5Dataset> resolve_dataset_path(const Hdf5File& file, std::string_view path) {
  const auto parts = split_path_components(path);
  if (parts.empty()) {
    return std::unexpected(with_path_context(text_error(Hdf5ErrorKind::DatasetNotFound, std::string(path)), path));
  }
  std::string key;
  for (const auto& p : parts) key += "/" + p;
  {
    std::lock_guard lock(file->dataset_path_cache->mutex);
    if (auto it = file->dataset_path_cache->map.find(key); it != file->dataset_path_cache->map.end()) {
      return dataset_from_template(file, it->second);
    }
  }
  TESSOR_ASSIGN_OR_RETURN(auto g, root_group(file));
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    auto next = open_child_group(g, parts[i]);
    if (!next) return std::unexpected(with_path_context(std::move(next.error()), path));
    g = std::move(*next);
  }
  auto d = open_child_dataset(g, parts.back());
  if (!d) return std::unexpected(with_path_context(std::move(d.error()), path));
  d->path = key;
  std::lock_guard lock(file->dataset_path_cache->mutex);
  file->dataset_path_cache->map[key] = dataset_template(*d);
  return std::move(*d);
}

}  // namespace layra
