// The per-file cache of datasets opened by path.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "layra/dataset.hpp"

namespace layra {

struct DatasetPathCache {
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<const DatasetTemplate>> map;
};

struct GroupMember;

// One link of a group as the group stores it, before a soft link is
// followed: a hard link's address, or a soft link's target path.
struct StoredLink {
  std::string name;
  std::uint64_t address = 0;
  std::optional<std::string> soft_target;
};

// A group's stored links: those listed in its header or symbol table, in
// order, then its dense links in listing order. `first` finds the first
// link of a name (its keys view the names held here); `names_repeat` tells
// that some name is held by more than one link.
struct StoredLinks {
  std::vector<StoredLink> listed;
  std::vector<StoredLink> dense;
  std::unordered_map<std::string_view, const StoredLink*> first;
  bool names_repeat = false;
};

struct GroupListingCache {
  std::mutex mutex;
  // Listings at soft-link depth 0, by group address.
  std::unordered_map<std::uint64_t, std::shared_ptr<const std::vector<GroupMember>>> map;
  // Stored links, by group address.
  std::unordered_map<std::uint64_t, std::shared_ptr<const StoredLinks>> stored;
};

}  // namespace layra
