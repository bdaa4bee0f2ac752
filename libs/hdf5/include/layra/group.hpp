// Groups, links and path resolution.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "layra/attribute.hpp"
#include "layra/dataset.hpp"
#include "layra/error.hpp"
#include "layra/file.hpp"

namespace layra {

struct Hdf5Group {
  std::string name;  // the link name it was reached by, "/" for the root
  Hdf5File file;
  std::uint64_t address = 0;
  std::uint64_t root_address = 0;
  // "/" for the root, otherwise the parent's path + "/" + name.
  std::string path = "/";
};

struct GroupMember {
  std::string name;
  std::uint64_t address = 0;
  bool operator==(const GroupMember&) const = default;
};

struct GroupMembers {
  std::vector<Hdf5Group> subgroups;
  std::vector<Hdf5Dataset> datasets;
};

Result<Hdf5Group> root_group(const Hdf5File& file);

Result<std::vector<GroupMember>> list_group_links(const Hdf5Group& group, std::uint32_t depth = 0);
// One group's listing from its two stores: the members listed compactly (or
// in its symbol table), then the dense ones that do not repeat a listed
// member (same name and address). A listing that holds a name twice is
// damaged, since one object would shadow the other or be counted twice:
// InvalidData "group {group_path} holds two links named '{name}'".
Result<std::vector<GroupMember>> merge_group_members(std::vector<GroupMember> listed, std::vector<GroupMember> dense,
                                                     std::string_view group_path);
Result<Hdf5Group> open_child_group(const Hdf5Group& group, std::string_view name);
Result<Hdf5Dataset> open_child_dataset(const Hdf5Group& group, std::string_view name);
// The members that are groups and those that are datasets, in listing
// order; a committed (named) datatype is neither and is left out.
Result<GroupMembers> group_members(const Hdf5Group& group);
Result<std::vector<Hdf5Group>> child_groups(const Hdf5Group& group);
Result<std::vector<Hdf5Attribute>> group_attributes(const Hdf5Group& group);
Result<Hdf5Attribute> group_attribute(const Hdf5Group& group, std::string_view name);
// Whether an object is a group: its first data layout, link, link info,
// group info or symbol table message decides; an object none of them
// decides is a group unless it is a committed datatype (a datatype message
// and no dataspace).
Result<bool> object_is_group(const Hdf5File& file, std::uint64_t address);
std::optional<Hdf5Dataset> try_open_dataset(const Hdf5File& file, const GroupMember& member,
                                            std::string_view parent_path = "/");
Result<std::uint64_t> resolve_soft_link(const Hdf5Group& group, std::string_view target, std::uint32_t depth);
Result<Hdf5Dataset> resolve_dataset_path(const Hdf5File& file, std::string_view path);
Hdf5Error with_path_context(Hdf5Error e, std::string_view path);
std::vector<std::string> split_path_components(std::string_view text);

}  // namespace layra
