// The per-file cache of datasets opened by path.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "layra/dataset.hpp"

namespace layra {

struct DatasetPathCache {
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<const DatasetTemplate>> map;
};

struct GroupMember;

struct GroupListingCache {
  std::mutex mutex;
  std::unordered_map<std::uint64_t, std::shared_ptr<const std::vector<GroupMember>>> map;
};

}  // namespace layra
