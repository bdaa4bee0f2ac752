// Groups, links, attributes, strings and the typed-read refusals, on the
// h5py-written fixtures.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include <fmt/format.h>

#include "layra/internal/format.hpp"
#include "reading/dataset_state.hpp"
#include "fixtures.hpp"
#include "layra_testing/counting_storage.hpp"

using namespace layra;

namespace {

// Keeps the listing's own order, so callers can check sorting and the first and last name as well
// as membership.
std::vector<std::string> names_of(const std::vector<GroupMember>& m) {
  std::vector<std::string> out;
  for (const auto& x : m) out.push_back(x.name);
  return out;
}

// A dataset's attribute that the fixture must hold.
Hdf5Attribute attribute_named(const Hdf5Dataset& d, const char* name) {
  auto a = dataset_attribute(d, name);
  EXPECT_TRUE(a.has_value()) << name;
  // A missing attribute is recorded as a failure and an empty one is handed back, so the calling
  // test runs on. ASSERT_ macros return void and cannot be used in a function that returns a
  // value.
  return a.has_value() ? *a : Hdf5Attribute{};
}

// Walks down from the root one path component at a time, opening each child from the group before
// it. "/" has no components, so the loop does not run and the root group itself comes back.
Hdf5Group group_at(const Hdf5File& f, const std::string& path) {
  auto g = root_group(f);
  EXPECT_TRUE(g.has_value());
  Hdf5Group cur = *g;
  for (const auto& p : split_path_components(path)) {
    auto next = open_child_group(cur, p);
    // gtest evaluates the streamed text only when the check fails, so error() is not called on a
    // result that holds a value.
    EXPECT_TRUE(next.has_value()) << path << ": " << next.error().message();
    cur = *next;
  }
  return cur;
}

// Membership without regard to order, for listings whose order is not what is being tested.
bool has(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// Runs on both fixtures, so the same link rules must hold whichever way the file stores its
// groups. Object header addresses serve as identity: two names lead to one object exactly when
// their addresses match.
TEST(Hdf5Groups, LinksOfEveryKind) {
  for (const char* fixture : {"latest.h5", "earliest.h5"}) {
    SCOPED_TRACE(fixture);
    auto f = layra_test::open_fixture(fixture);
    auto links = list_group_links(group_at(f, "/links"));
    ASSERT_TRUE(links.has_value()) << links.error().message();
    auto names = names_of(*links);
    EXPECT_TRUE(has(names, "target"));
    EXPECT_TRUE(has(names, "alias"));
    EXPECT_TRUE(has(names, "relative"));
    EXPECT_FALSE(has(names, "outside"));   // external links are never members
    EXPECT_FALSE(has(names, "dangling"));  // unresolvable soft links are left out
    // Stays 0 if the listing has no "target", and the alias comparisons below then fail too.
    std::uint64_t target = 0;
    for (const auto& m : *links) {
      if (m.name == "target") target = m.address;
    }
    for (const auto& m : *links) {
      if (m.name == "alias" || m.name == "relative") {
        EXPECT_EQ(m.address, target);
      }
    }
    // Chains: 16 soft links resolve, the 17th does not.
    auto chain = list_group_links(group_at(f, "/links/chain"));
    ASSERT_TRUE(chain.has_value());
    auto cn = names_of(*chain);
    // c0 is one soft link away from the dataset and c15 is sixteen, so c15 is the last name that
    // still resolves. c16 would need seventeen and drops out of the listing without failing it.
    for (int k = 0; k <= 15; ++k) EXPECT_TRUE(has(cn, "c" + std::to_string(k))) << k;
    EXPECT_FALSE(has(cn, "c16"));
    EXPECT_FALSE(has(cn, "c17"));
    // Following "/links/chain/c14" is itself one soft link: 16 in all.
    auto c14 = resolve_soft_link(group_at(f, "/links/chain"), "/links/chain/c14", 0);
    ASSERT_TRUE(c14.has_value());
    EXPECT_EQ(*c14, target);
    // One link more: the path itself plus the sixteen of c15 make 17. The caller sees the
    // outermost target reported as not found, not the depth text that the next call gets.
    auto c15 = resolve_soft_link(group_at(f, "/links/chain"), "/links/chain/c15", 0);
    ASSERT_FALSE(c15.has_value());
    EXPECT_EQ(c15.error().message(), "soft link target '/links/chain/c15' not found");
    // Starting with 16 links already used refuses the first step, although c0 resolves when the
    // count starts at 0. This is how the depth text itself is reached.
    auto deep = resolve_soft_link(group_at(f, "/links/chain"), "c0", 16);
    ASSERT_FALSE(deep.has_value());
    EXPECT_EQ(deep.error().message(),
              "soft link resolution exceeded maximum depth (16) \xE2\x80\x94 possible cycle at 'c0'");
    // Cycles end by the depth rule.
    auto cyc = list_group_links(group_at(f, "/links/cycle"));
    ASSERT_TRUE(cyc.has_value());
    // The links that form the cycle are left out like dangling ones, so the group still lists with
    // its one good member.
    EXPECT_EQ(names_of(*cyc), std::vector<std::string>{"ok"});
    // A path may end in a soft link. Reading the values shows that the alias leads to usable data
    // and not merely to a matching address.
    auto d = resolve_dataset_path(f, "/links/alias");
    ASSERT_TRUE(d.has_value()) << d.error().message();
    EXPECT_EQ(read_typed_dataset<std::int16_t>(*d)->data, (std::vector<std::int16_t>{0, 1, 2, 3}));
  }
}

// The text is turned into a path below, so the array must end in a zero byte.
extern "C" const char tessor_binary_dir[];

TEST(Hdf5Groups, AGroupOfManyLinksIsReadOnceWhateverItsLinksNeed) {
  // One dataset /x and N soft links to it, or N more hard links to it
  // (written at build time by make_fixtures.py --links). Each soft link is
  // followed to the one member its target names, from the root's links read
  // once: listing the group, opening every member and resolving paths
  // through the links read the group's links once, however many links the
  // group holds and each of them follows.
  const std::filesystem::path dir = std::filesystem::path(tessor_binary_dir) / "libs/hdf5/link-fixtures";
  for (const char* kind : {"soft", "hard"}) {
    // Bytes read in total for each link count, compared after both sizes have run.
    std::map<int, std::uint64_t> read;
    for (const int n : {1000, 2000}) {
      const auto path = dir / fmt::format("links_{}_{}.h5", kind, n);
      const auto bytes = test_support::read_u8(path);
      ASSERT_FALSE(bytes.empty()) << path;
      // A new counter for each file, wrapped before the file is opened, so the totals include the
      // superblock and everything read after it.
      auto counting = std::make_shared<layra_test::CountingStorage>(make_memory_storage(bytes));
      auto f = open_hdf5_storage(counting);
      ASSERT_TRUE(f) << f.error().message();
      auto root = root_group(*f);
      ASSERT_TRUE(root);
      auto links = list_group_links(*root);
      ASSERT_TRUE(links) << links.error().message();
      // The n links and /x itself, so 1001 members for n = 1000.
      ASSERT_EQ(links->size(), static_cast<std::size_t>(n) + 1) << path;
      auto x = resolve_dataset_path(*f, "/x");
      ASSERT_TRUE(x);
      for (const auto& m : *links) EXPECT_EQ(m.address, x->object_header_address) << m.name;
      // Opens the members as well as listing them. A link to a dataset counts as a dataset, so the
      // count is again n + 1.
      auto members = group_members(*root);
      ASSERT_TRUE(members) << members.error().message();
      EXPECT_EQ(members->datasets.size(), static_cast<std::size_t>(n) + 1);
      // First, middle and last link, for n = 1000 the names l000000, l000500 and l000999. A lookup
      // that reread the group would show in the counts below.
      for (const int k : {0, n / 2, n - 1}) {
        auto d = resolve_dataset_path(*f, fmt::format("/l{:06d}", k));
        ASSERT_TRUE(d) << d.error().message();
        EXPECT_EQ(d->object_header_address, x->object_header_address);
      }
      // The root's symbol table: its local heap's header is read once, and
      // its B-tree's root node once (its head, then the whole node).
      const auto& entry = (*f)->superblock.root_symbol_table_entry;
      // Both addresses are optional, so they are checked before they are dereferenced. They exist
      // here because the root is kept as a symbol table.
      ASSERT_TRUE(entry && entry->cached_local_heap_address && entry->cached_btree_address);
      // These counts cover the whole sequence above: the listing, the opening of the members and
      // four path lookups. A second pass over the links by any of them would raise the numbers.
      EXPECT_EQ(counting->reads_at(*entry->cached_local_heap_address), 1U) << path;
      EXPECT_EQ(counting->reads_at(*entry->cached_btree_address), 2U) << path;
      read[n] = counting->bytes();
    }
    // Twice the links, about twice the bytes.
    EXPECT_LT(read[2000], read[1000] * 21 / 10) << kind;
  }
}

TEST(Hdf5Groups, CompactDenseAndOldStyleGroups) {
  auto latest = layra_test::open_fixture("latest.h5");
  auto many = list_group_links(group_at(latest, "/links/many"));
  ASSERT_TRUE(many.has_value()) << many.error().message();
  EXPECT_EQ(many->size(), 2100U);
  const auto many_names = names_of(*many);
  // A set drops repeats, so 2100 unique names out of 2100 listed means that none was given twice.
  std::set<std::string> unique(many_names.begin(), many_names.end());
  EXPECT_EQ(unique.size(), 2100U);
  EXPECT_TRUE(unique.count("m0000") && unique.count("m2099"));
  auto few = list_group_links(group_at(latest, "/links/few"));
  ASSERT_TRUE(few.has_value());
  EXPECT_EQ(few->size(), 12U);
  auto members = group_members(group_at(latest, "/typed"));
  ASSERT_TRUE(members.has_value());
  EXPECT_EQ(members->datasets.size(), 100U);
  EXPECT_TRUE(members->subgroups.empty());
  // Member paths are built from the group's own path, and the seven characters compared are
  // "/typed/" with its closing slash.
  EXPECT_EQ(members->datasets[0].path.substr(0, 7), "/typed/");
  auto root = group_members(group_at(latest, "/"));
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->subgroups.size(), 5U);

  auto earliest = layra_test::open_fixture("earliest.h5");
  // The same path in the other fixture holds a smaller group of 40 links, so the counts of the two
  // files are not meant to agree.
  auto old = list_group_links(group_at(earliest, "/links/many"));
  ASSERT_TRUE(old.has_value()) << old.error().message();
  EXPECT_EQ(old->size(), 40U);
  EXPECT_EQ((*old)[0].name, "m00");  // symbol tables list names in sorted order
}

// A group or object that keeps its links or attributes in dense storage
// without creation order lists them by name, as the reference library does
// (the name index itself is ordered by name hash).
TEST(Hdf5Groups, DenseStorageWithoutCreationOrderListsByName) {
  // One listing to check: the flag chooses between the attributes of the group at the path and its
  // links, and the rest is the expected size and both ends.
  struct Case {
    const char* path;
    bool attributes;
    std::size_t count;
    const char* first;
    const char* last;
  };
  // Numbers in the names have a fixed width within each group, so sorting by text is also sorting
  // by number: "m0999" comes before "m1000", which "m999" would not.
  const Case cases[] = {
      {"/links/few", false, 12, "f00", "f11"},
      {"/links/many", false, 2100, "m0000", "m2099"},
      {"/links/attrs_ten", true, 10, "t0", "t9"},
      {"/links/attrs_dense", true, 2100, "a0000", "a2099"},
  };
  auto f = layra_test::open_fixture("latest.h5");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<std::string> names;
    if (c.attributes) {
      auto attrs = group_attributes(group_at(f, c.path));
      ASSERT_TRUE(attrs.has_value()) << attrs.error().message();
      for (const auto& a : *attrs) names.push_back(a.name);
    } else {
      auto links = list_group_links(group_at(f, c.path));
      ASSERT_TRUE(links.has_value()) << links.error().message();
      names = names_of(*links);
    }
    // Must stop the test on failure: front() and back() below are undefined on an empty vector.
    ASSERT_EQ(names.size(), c.count);
    EXPECT_EQ(names.front(), c.first);
    EXPECT_EQ(names.back(), c.last);
    // The two ends could be right by chance in hash order, so the whole sequence is checked as
    // well.
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  }
}

// Callers see these texts, so they are compared whole. A change of wording in the lookup code has
// to be made here too.
TEST(Hdf5Groups, LookupFailuresHaveExactTexts) {
  auto f = layra_test::open_fixture("latest.h5");
  auto links = group_at(f, "/links");
  // The two lookups differ when the name exists but is of the other kind: asking for a group says
  // that the name is a dataset, while asking for a dataset below gives the plain not found text.
  auto g = open_child_group(links, "target");
  ASSERT_FALSE(g.has_value());
  EXPECT_EQ(g.error().message(), "group not found: 'target' is a dataset, not a group");
  auto d = open_child_dataset(links, "chain");
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error().message(), "dataset not found: chain");
  // resolve_dataset_path puts the path as asked for, a colon and a space in front of the inner
  // message. With an empty path both the prefix and the name are empty, and "///", which has no
  // components, is reported whole as the name.
  struct Case {
    const char* path;
    const char* text;
  } cases[] = {
      {"/links/nope", "/links/nope: dataset not found: nope"},
      {"/nope/x", "/nope/x: group not found: nope"},
      {"/links/target/x", "/links/target/x: group not found: 'target' is a dataset, not a group"},
      {"", ": dataset not found: "},
      {"///", "///: dataset not found: ///"},
  };
  for (const auto& c : cases) {
    auto r = resolve_dataset_path(f, c.path);
    ASSERT_FALSE(r.has_value()) << c.path;
    EXPECT_EQ(r.error().message(), c.text);
  }
  auto a = group_attribute(links, "nothing");
  ASSERT_FALSE(a.has_value());
  // Callers can tell an absent attribute from a damaged one by the kind, without looking at the
  // text.
  EXPECT_EQ(a.error().kind, Hdf5ErrorKind::AttributeNotFound);
}

TEST(Hdf5Groups, PathFormsShareOneCacheEntry) {
  auto f = layra_test::open_fixture("latest.h5");
  auto a = resolve_dataset_path(f, "/index/btree2");
  auto b = resolve_dataset_path(f, "index/btree2");
  auto c = resolve_dataset_path(f, "//index//btree2/");
  ASSERT_TRUE(a && b && c);
  // Compares the pointers, not the contents: the three spellings must share one record object, or
  // the chunk index would be loaded once for each spelling.
  EXPECT_EQ(a->all_chunk_records.get(), b->all_chunk_records.get());
  EXPECT_EQ(a->all_chunk_records.get(), c->all_chunk_records.get());
  EXPECT_EQ(c->path, "/index/btree2");
  // The read through a fills the shared records, and the next line sees them through c, which was
  // resolved separately and has read nothing.
  ASSERT_TRUE(read_typed_dataset<float>(*a).has_value());
  EXPECT_TRUE(c->all_chunk_records->records != nullptr);
}

// Objects larger than the heap's managed limit are stored as huge objects:
// attributes, link names, and the same in a heap whose blocks are deflated.
TEST(Hdf5Attributes, HugeHeapObjectsInDenseStorage) {
  auto f = layra_test::open_fixture("heap_huge.h5");
  auto attrs = group_attributes(group_at(f, "/attrs"));
  ASSERT_TRUE(attrs.has_value()) << attrs.error().message();
  EXPECT_EQ(attrs->size(), 14U);
  auto text = group_attribute(group_at(f, "/attrs"), "big_text");
  ASSERT_TRUE(text.has_value()) << text.error().message();
  std::string wps;
  // Four bytes 2000 times, 8000 bytes of text. Comparing the whole string also catches a value cut
  // short.
  for (int i = 0; i < 2000; ++i) wps += "WPS ";
  EXPECT_EQ(attribute_read_string(*text).value(), wps);
  auto array = group_attribute(group_at(f, "/attrs"), "big_array");
  ASSERT_TRUE(array.has_value());
  auto values = attribute_read_values<double>(*array);
  ASSERT_TRUE(values.has_value());
  ASSERT_EQ(values->size(), 3000U);
  // The last element is 749.75. Multiples of 0.25 are exact in binary, so an exact comparison
  // holds.
  EXPECT_EQ((*values)[2999], 2999 * 0.25);
  // A small attribute beside the huge ones must still read, as both sorts of heap object are found
  // through the same attribute storage.
  auto a07 = group_attribute(group_at(f, "/attrs"), "a07");
  ASSERT_TRUE(a07.has_value());
  EXPECT_EQ(attribute_read_values<std::int32_t>(*a07).value(), std::vector<std::int32_t>{7});
  auto lone = group_attribute(group_at(f, "/lone"), "huge");
  ASSERT_TRUE(lone.has_value()) << lone.error().message();
  auto ints = attribute_read_values<std::int32_t>(*lone).value();
  // 20000 four-byte integers make 80000 bytes. The element checked next is the last one, whose
  // value equals its index, so the far end of the object has been read.
  ASSERT_EQ(ints.size(), 20000U);
  EXPECT_EQ(ints[19999], 19999);

  const std::string long_name(5000, 'L');
  // The path also selects the fixture: "/links" is in the file with plain heap blocks and
  // "/zipped" in the one with deflated blocks. A new path needs its own fixture and its own counts
  // below.
  for (const char* path : {"/links", "/zipped"}) {
    SCOPED_TRACE(path);
    auto g = layra_test::open_fixture(std::string(path) == "/links" ? "heap_huge.h5" : "heap_filtered.h5");
    auto links = list_group_links(group_at(g, path));
    ASSERT_TRUE(links.has_value()) << links.error().message();
    auto names = names_of(*links);
    // Both counts include the 5000-character name, so they are one more than the number of short
    // names: 20 and 300.
    EXPECT_EQ(names.size(), std::string(path) == "/links" ? 21U : 301U);
    EXPECT_TRUE(has(names, long_name));
    EXPECT_TRUE(has(names, std::string(path) == "/links" ? "m19" : "member_299"));
    // Listing the long name is not enough, as looking it up has to compare all 5000 characters.
    // The link leads to a group.
    auto child = open_child_group(group_at(g, path), long_name);
    EXPECT_TRUE(child.has_value());
  }
}

using layra_test::CountingStorage;

// The file reads through this very storage object, so a test can reset the counters and look at
// them while it uses the file.
struct CountedFile {
  std::shared_ptr<CountingStorage> storage;
  Hdf5File file;
};

// Opens a fixture from memory behind a counter. When opening fails the error is recorded and the
// file member keeps its default value.
CountedFile open_counted(const std::string& fixture, OpenOptions options = {}) {
  CountedFile c;
  c.storage = std::make_shared<CountingStorage>(make_memory_storage(layra_test::fixture_bytes(fixture)));
  auto f = open_hdf5_storage(c.storage, std::move(options));
  EXPECT_TRUE(f.has_value()) << fixture;
  if (f) c.file = *f;
  return c;
}

// The heap of an object's dense attributes.
FractalHeap attribute_heap(const Hdf5File& f, const Hdf5Group& g) {
  // Finds the heap through the object header: the attribute info message holds the heap's address,
  // and an object without that message does not keep its attributes densely.
  auto header = load_object_header(f, g.address);
  EXPECT_TRUE(header.has_value());
  for (const auto& m : (*header)->messages) {
    // get_if gives null for the other kinds of message, so they are passed over.
    if (const auto* info = std::get_if<AttributeInfo>(&m)) {
      auto heap = load_fractal_heap_header(*f->storage, info->fractal_heap_address, 8, 8);
      EXPECT_TRUE(heap.has_value());
      return *heap;
    }
  }
  ADD_FAILURE() << "no dense attributes";
  return {};
}

// In a heap whose blocks are deflated, the records of one walk (the
// attributes of an object, the links of a group) that share a direct block
// decode it once: 15 attributes in one block read it once, not 15 times.
TEST(Hdf5FractalHeap, AWalkDecodesEachFilteredBlockOnce) {
  auto c = open_counted("heap_filtered_attrs.h5");
  const auto how = group_at(c.file, "/how");
  const FractalHeap heap = attribute_heap(c.file, how);
  // Without filters there would be nothing to decode, and the read counts below would say nothing
  // about filtered blocks.
  ASSERT_FALSE(heap.filters.empty());
  // Done after the group and the heap header have been loaded, so the counts start with the
  // attribute walk itself.
  c.storage->reset();
  auto attrs = group_attributes(how);
  ASSERT_TRUE(attrs.has_value()) << attrs.error().message();
  ASSERT_EQ(attrs->size(), 15U);
  // Value and name are tied together, a07 holding 0.5 * 7 = 3.5, so a record decoded from the
  // wrong place in the shared block would show.
  for (std::size_t i = 0; i < attrs->size(); ++i) {
    EXPECT_EQ((*attrs)[i].name, fmt::format("a{:02d}", i));
    EXPECT_EQ(attribute_read_values<double>((*attrs)[i]).value(), std::vector<double>{0.5 * static_cast<double>(i)});
  }
  EXPECT_EQ(c.storage->reads_at(heap.root_block_address), 1U);
  auto a07 = group_attribute(how, "a07");
  ASSERT_TRUE(a07.has_value()) << a07.error().message();
  EXPECT_EQ(attribute_read_values<double>(*a07).value(), std::vector<double>{3.5});
  // The decoded block lives as long as one walk. The single lookup is a second walk and reads the
  // block again, which takes the count from 1 to 2.
  EXPECT_EQ(c.storage->reads_at(heap.root_block_address), 2U);

  // 301 links over the deflated blocks of a group's link heap: the listing
  // reads less than the whole file.
  auto links = open_counted("heap_filtered.h5");
  const auto zipped = group_at(links.file, "/zipped");
  // Leaves the reads made while opening the file and finding the group out of the comparison with
  // the file's length.
  links.storage->reset();
  auto members = list_group_links(zipped);
  ASSERT_TRUE(members.has_value()) << members.error().message();
  EXPECT_EQ(members->size(), 301U);
  EXPECT_LT(links.storage->bytes(), links.storage->len());
}

// What one walk decodes counts against the file's read limit: the
// attributes' 1024-byte block reads under a limit of 1024 and is refused
// under one of 1023.
TEST(Hdf5FractalHeap, AWalkDecodesNoMoreThanTheReadLimit) {
  for (const std::uint64_t limit : {1024U, 1023U}) {
    OpenOptions options;
    options.max_read_bytes = limit;
    auto c = open_counted("heap_filtered_attrs.h5", options);
    // The path walk inside group_at succeeds under both limits. The refusal comes from decoding
    // the attribute block, where exactly 1024 bytes are allowed and one byte less is not.
    auto attrs = group_attributes(group_at(c.file, "/how"));
    if (limit == 1024U) {
      ASSERT_TRUE(attrs.has_value()) << attrs.error().message();
      EXPECT_EQ(attrs->size(), 15U);
    } else {
      ASSERT_FALSE(attrs.has_value());
      EXPECT_EQ(attrs.error().message(),
                "invalid data: dense attribute record cannot be read: invalid data: decoded fractal heap blocks of "
                "1024 bytes pass the 1023-byte read limit");
    }
  }
}

// A name held twice where the format allows it once makes the listing
// damaged: two links of one name in a group (dense, compact or in a symbol
// table), two attributes of one name on a group or a dataset. Read as it
// stands, one object would be listed twice or one value would shadow the
// other. The refusal names the object and the name; the parent still
// lists, and the clean group beside them reads.
TEST(Hdf5Groups, ANameHeldTwiceIsRefused) {
  // One damaged object for each way of storing names. The refusal names a group by its full path
  // but a dataset by its last component, hence "dataset data" without a slash.
  const struct {
    const char* fixture;
    const char* path;
    const char* what;  // "links", "attributes" or "dataset"
    const char* refusal;
  } cases[] = {
      {"duplicate_names_latest.h5", "/dense_links", "links",
       "invalid data: group /dense_links holds two links named 'dense_twin_1'"},
      {"duplicate_names_latest.h5", "/compact_links", "links",
       "invalid data: group /compact_links holds two links named 'compact_twin_1'"},
      {"duplicate_names_earliest.h5", "/old_links", "links",
       "invalid data: group /old_links holds two links named 'old_twin_1'"},
      {"duplicate_names_latest.h5", "/compact_attrs", "attributes",
       "invalid data: group /compact_attrs holds two attributes named 'compact_attr_1'"},
      {"duplicate_names_latest.h5", "/dense_attrs", "attributes",
       "invalid data: group /dense_attrs holds two attributes named 'dense_attr_1'"},
      {"duplicate_names_earliest.h5", "/old_attrs", "attributes",
       "invalid data: group /old_attrs holds two attributes named 'old_attr_1'"},
      {"duplicate_names_latest.h5", "/data", "dataset",
       "invalid data: dataset data holds two attributes named 'data_attr_1'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto f = layra_test::open_fixture(c.fixture);
    const std::string what = c.what;
    std::string got;
    if (what == "dataset") {
      // The dataset itself still opens; the damage shows when its attributes are asked for.
      auto d = resolve_dataset_path(f, c.path);
      ASSERT_TRUE(d.has_value()) << d.error().message();
      auto one = dataset_attribute(*d, "data_attr_1");
      auto all = dataset_attributes(*d);
      // If either call succeeds there is no error to read below, so the failure is recorded and
      // the loop goes on to the next case.
      if (one || all) {
        ADD_FAILURE() << "attributes read";
        continue;
      }
      // Looking up one attribute and listing them all must refuse in the same words, so a caller
      // cannot get one of the two values by asking for the name.
      EXPECT_EQ(all.error().message(), one.error().message());
      got = one.error().message();
    } else {
      const auto g = group_at(f, c.path);
      if (what == "links") {
        auto links = list_group_links(g);
        if (links) {
          ADD_FAILURE() << names_of(*links).size() << " links listed";
          continue;
        }
        got = links.error().message();
        // Opening the members goes through the same check as listing the links, so the text is the
        // same.
        EXPECT_EQ(group_members(g).error().message(), got);
        // "g0" is not the doubled name, yet its lookup is refused too: the listing is rejected as
        // a whole before a single name is picked from it.
        EXPECT_EQ(open_child_group(g, "g0").error().message(), got);
      } else {
        auto attrs = group_attributes(g);
        if (attrs) {
          ADD_FAILURE() << attrs->size() << " attributes read";
          continue;
        }
        got = attrs.error().message();
        // The same rule for attributes: asking for a name other than the doubled one does not get
        // round the damage.
        EXPECT_EQ(group_attribute(g, "only").error().message(), got);
      }
    }
    EXPECT_EQ(got, c.refusal);
  }
  auto f = layra_test::open_fixture("duplicate_names_latest.h5");
  auto clean = group_at(f, "/clean");
  EXPECT_EQ(names_of(list_group_links(clean).value()), std::vector<std::string>{"only"});
  EXPECT_EQ(group_attributes(clean).value().size(), 1U);
}

TEST(Hdf5Attributes, CompactDenseAndTyped) {
  auto f = layra_test::open_fixture("latest.h5");
  auto dense = group_attributes(group_at(f, "/links/attrs_dense"));
  ASSERT_TRUE(dense.has_value()) << dense.error().message();
  EXPECT_EQ(dense->size(), 2100U);
  // The fixture stores the number from the name as the value, so picking a neighbouring record
  // would give something other than 1234.
  auto a1234 = group_attribute(group_at(f, "/links/attrs_dense"), "a1234");
  ASSERT_TRUE(a1234.has_value());
  EXPECT_EQ(attribute_read_values<std::int32_t>(*a1234).value(), std::vector<std::int32_t>{1234});
  auto ten = group_attributes(group_at(f, "/links/attrs_ten"));
  ASSERT_TRUE(ten.has_value());
  EXPECT_EQ(ten->size(), 10U);
  auto strict = group_attribute(group_at(f, "/"), "_nc3_strict");
  ASSERT_TRUE(strict.has_value());
  EXPECT_EQ(attribute_read_values<std::int32_t>(*strict).value(), std::vector<std::int32_t>{1});

  for (const char* fixture : {"latest.h5", "earliest.h5"}) {
    SCOPED_TRACE(fixture);
    auto g = layra_test::open_fixture(fixture);
    auto d = resolve_dataset_path(g, "/strings/numbers");
    ASSERT_TRUE(d.has_value());
    // Returns a copy of the attribute, so a test may use or change it without touching the
    // dataset.
    auto get = [&](const char* n) { return attribute_named(*d, n); };
    EXPECT_EQ(attribute_read_string(get("units")).value(), "m s-1");
    EXPECT_EQ(attribute_read_string(get("fixed_units")).value(), "kelvin");
    EXPECT_EQ(attribute_read_values<float>(get("scale")).value(), std::vector<float>{0.5F});
    EXPECT_EQ(attribute_read_values<double>(get("offsets")).value(), (std::vector<double>{1.5, -2.0, 3.25}));
    // 258 is stored as the bytes 01 02. Read in the wrong order it would be 513, and -3 would
    // become -513.
    EXPECT_EQ(attribute_read_values<std::int16_t>(get("big_endian")).value(), (std::vector<std::int16_t>{258, -3}));
    // 2^63 + 5 is beyond the signed 64-bit range, so it comes out right only if the value is
    // treated as unsigned throughout.
    EXPECT_EQ(attribute_read_values<std::uint64_t>(get("u8")).value(), std::vector<std::uint64_t>{(1ULL << 63) + 5});
    EXPECT_EQ(attribute_read_string_array(get("names")).value(), (std::vector<std::string>{"ab", "cde", "f"}));
    auto empty = get("empty");
    // A dimension of length 0 is a valid shape: reading it gives an empty vector and not an error.
    EXPECT_EQ(empty.shape, std::vector<std::uint64_t>{0});
    EXPECT_TRUE(attribute_read_values<float>(empty).value().empty());
    // Several variable-length strings are never read as reference bytes.
    auto list = attribute_read_string(get("vlen_list"));
    ASSERT_FALSE(list.has_value());
    EXPECT_EQ(list.error().kind, Hdf5ErrorKind::InvalidData);
    // Variable-length strings are stored as references into the file, so the reader needs the
    // storage and the file's own offset and length sizes to follow them.
    auto listed =
        attribute_read_vlen_strings(get("vlen_list"), *g->storage, g->size_of_offsets(), g->size_of_lengths());
    ASSERT_TRUE(listed.has_value()) << listed.error().message();
    EXPECT_EQ(*listed, (std::vector<std::string>{"x", "yy"}));
    // A single string works as a list of one, so callers need not know beforehand which form an
    // attribute has.
    auto one = attribute_read_vlen_strings(get("units"), *g->storage, g->size_of_offsets(), g->size_of_lengths());
    EXPECT_EQ(one.value(), std::vector<std::string>{"m s-1"});
    // The _FillValue attribute gives the fill pattern.
    auto fill = fill_value_buffer(*d, 10);
    const std::int32_t m99 = -99;
    EXPECT_EQ(0, std::memcmp(fill.data(), &m99, 4));
    EXPECT_EQ(fill[8], 0);
    auto mismatch = attribute_read_values<std::int32_t>(get("scale"));
    ASSERT_FALSE(mismatch.has_value());
    EXPECT_EQ(mismatch.error().message(),
              "type mismatch: expected i32, got FloatingPoint { size: 4, byte_order: LittleEndian }");
    auto short_read = attribute_read_values<std::int16_t>(get("units"));
    ASSERT_FALSE(short_read.has_value());
    // Text is refused by its type before its length matters, so string bytes are never handed out
    // as integers.
    EXPECT_EQ(short_read.error().kind, Hdf5ErrorKind::TypeMismatch);
  }
}

// One numeric attribute widened to f64, whatever its stored width, sign
// and byte order; other types and element counts are refused by name.
TEST(Hdf5Attributes, ScalarValueAsF64) {
  for (const char* fixture : {"latest.h5", "earliest.h5"}) {
    SCOPED_TRACE(fixture);
    auto g = layra_test::open_fixture(fixture);
    auto d = resolve_dataset_path(g, "/strings/numbers");
    ASSERT_TRUE(d.has_value());
    auto get = [&](const char* n) { return attribute_named(*d, n); };
    EXPECT_EQ(attribute_as_f64(get("scale")).value(), 0.5);
    EXPECT_EQ(attribute_as_f64(get("_FillValue")).value(), -99.0);
    // Doubles near 2^63 are 2048 apart, so the 5 is lost. The expected value goes through the same
    // conversion and rounds the same way.
    EXPECT_EQ(attribute_as_f64(get("u8")).value(), static_cast<double>((1ULL << 63) + 5));
    // The first element of a big-endian i2 pair, as its own scalar.
    Hdf5Attribute first = get("big_endian");
    // Shape and data are cut down together: one element of two bytes. Either one alone would leave
    // an attribute that contradicts itself.
    first.shape = {1};
    first.data.resize(2);
    EXPECT_EQ(attribute_as_f64(first).value(), 258.0);
    // Makes a two-byte float out of a four-byte one, size and data together, to reach the refusal
    // of a float width other than 4 or 8.
    Hdf5Attribute half = get("scale");
    std::get<FloatingPoint>(half.datatype.v).size = 2;
    half.data.resize(2);
    // The middle column is the word that the refusal gives as expected. Both three elements and
    // none at all fail as "scalar", and the type is still numeric in those cases.
    const struct {
      Hdf5Attribute attribute;
      const char* expected;
    } refused[] = {
        {get("units"), "numeric"}, {half, "f32 or f64"}, {get("offsets"), "scalar"}, {get("empty"), "scalar"}};
    for (const auto& c : refused) {
      SCOPED_TRACE(c.attribute.name);
      auto r = attribute_as_f64(c.attribute);
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind, Hdf5ErrorKind::TypeMismatch);
      // Compares the beginning alone, as the rest of the text describes what was found and differs
      // from case to case.
      EXPECT_TRUE(r.error().message().starts_with(std::string("type mismatch: expected ") + c.expected + ", got"))
          << r.error().message();
    }
  }
}

// The first element of a numeric attribute as f64: an array gives its first element, a
// big-endian one in its own byte order; no element, and other types, are
// refused.
TEST(Hdf5Attributes, FirstValueAsF64) {
  for (const char* fixture : {"latest.h5", "earliest.h5"}) {
    SCOPED_TRACE(fixture);
    auto g = layra_test::open_fixture(fixture);
    auto d = resolve_dataset_path(g, "/strings/numbers");
    ASSERT_TRUE(d.has_value());
    // Unlike attribute_as_f64, read_f64 accepts arrays, so "offsets" gives 1.5 here where the test
    // above sees it refused.
    auto first = [&](const char* n) {
      auto a = dataset_attribute(*d, n);
      EXPECT_TRUE(a.has_value()) << n;
      return read_f64(*a);
    };
    EXPECT_EQ(first("scale").value(), 0.5);
    EXPECT_EQ(first("_FillValue").value(), -99.0);
    EXPECT_EQ(first("u8").value(), static_cast<double>((1ULL << 63) + 5));
    EXPECT_EQ(first("offsets").value(), 1.5);
    EXPECT_EQ(first("big_endian").value(), 258.0);
    // The type is numeric, so this is reported as a missing value and not as a type mismatch.
    EXPECT_EQ(first("empty").error().message(), "invalid data: attribute 'empty' holds no value");
    EXPECT_EQ(first("units").error().kind, Hdf5ErrorKind::TypeMismatch);
  }
}

TEST(Hdf5Strings, FixedAndVariableLength) {
  for (const char* fixture : {"latest.h5", "earliest.h5"}) {
    SCOPED_TRACE(fixture);
    auto f = layra_test::open_fixture(fixture);
    // A failed read is recorded and turned into an empty list, so the comparison also fails and
    // the other paths are still tried.
    auto read = [&](const char* p) {
      auto d = resolve_dataset_path(f, p);
      EXPECT_TRUE(d.has_value()) << p;
      auto s = read_strings(*d);
      EXPECT_TRUE(s.has_value()) << p << ": " << (s ? "" : s.error().message());
      return s.value_or(std::vector<std::string>{});
    };
    // Padding is dropped from fixed-length strings, but an empty string keeps its place, so
    // positions still match the dataset's elements.
    EXPECT_EQ(read("/strings/fixed"), (std::vector<std::string>{"alpha", "be", "", "gamma12"}));
    // The last string is UTF-8 and must come back byte for byte. The "t" is not a hex digit, so it
    // ends the escape before it.
    EXPECT_EQ(read("/strings/vlen"), (std::vector<std::string>{"one", "twenty-two", "", "\xC3\xA9t\xC3\xA9"}));
    // Dimensions are not kept: a two-dimensional dataset comes back as one flat list.
    EXPECT_EQ(read("/strings/vlen_2d"), (std::vector<std::string>{"a", "bb", "ccc", "dddd"}));
    EXPECT_EQ(read("/strings/scalar_vlen"), std::vector<std::string>{"lonely"});
    auto n = resolve_dataset_path(f, "/strings/numbers");
    auto s = read_strings(*n);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(
        s.error().message(),
        "type mismatch: expected String dataset, got FixedPoint { size: 4, signed: true, byte_order: LittleEndian }");
  }
}

TEST(Hdf5TypedReads, TypeMismatchTexts) {
  auto f = layra_test::open_fixture("latest.h5");
  auto open = [&](const char* p) { return resolve_dataset_path(f, p).value(); };
  // The message is kept as a std::string because the failed result it comes from is a temporary
  // that ends with its initializer.
  struct Case {
    std::string got;
    const char* want;
  };
  const SliceInfo all2{SliceInfoElem::All(), SliceInfoElem::All()};
  // A whole read puts the path before the message and a slice read does not. A wrong size within
  // the right class is given briefly, as FixedPoint(size=2), while a wrong class is described in
  // full. Index 7 is refused because a dimension of size 7 ends at index 6.
  const Case cases[] = {
      {read_typed_dataset<double>(open("/typed/f4le_contiguous")).error().message(),
       "/typed/f4le_contiguous: type mismatch: expected f64, got FloatingPoint(size=4)"},
      {read_typed_slice<double>(open("/typed/f4le_chunked"), all2).error().message(),
       "type mismatch: expected f64, got FloatingPoint(size=4)"},
      {read_typed_dataset<std::int32_t>(open("/typed/i2be_gzip")).error().message(),
       "/typed/i2be_gzip: type mismatch: expected i32, got FixedPoint(size=2)"},
      {read_typed_dataset<float>(open("/typed/i4le_compact")).error().message(),
       "/typed/i4le_compact: type mismatch: expected f32, got FixedPoint { size: 4, signed: true, byte_order: "
       "LittleEndian }"},
      {read_typed_slice<std::uint8_t>(open("/typed/f8be_contiguous"), all2).error().message(),
       "type mismatch: expected u8, got FloatingPoint { size: 8, byte_order: BigEndian }"},
      {read_typed_dataset<std::int64_t>(open("/typed/u1le_sparse")).error().message(),
       "/typed/u1le_sparse: type mismatch: expected i64, got FixedPoint(size=1)"},
      {read_typed_dataset<double>(open("/strings/vlen")).error().message(),
       "/strings/vlen: type mismatch: expected f64, got VarLen { base: FixedPoint { size: 1, signed: false, "
       "byte_order: LittleEndian } }"},
      {read_typed_slice<float>(open("/typed/f4le_gzip"), {SliceInfoElem::All()}).error().message(),
       "invalid data: slice has 1 dimensions but dataset has 2"},
      {read_typed_slice<float>(open("/typed/f4le_gzip"), {SliceInfoElem::Index(7), SliceInfoElem::All()})
           .error()
           .message(),
       "slice out of bounds: dimension 0, index 7, size 7"},
      {read_typed_slice<float>(open("/typed/f4le_gzip"), {SliceInfoElem::Slice(0, 3, 0), SliceInfoElem::All()})
           .error()
           .message(),
       "invalid data: slice step cannot be 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
  // An empty selection decodes nothing, so no type is refused.
  auto empty =
      read_typed_slice<double>(open("/typed/f4le_chunked"), {SliceInfoElem::Slice(3, 3, 1), SliceInfoElem::All()});
  // Reading this dataset as f64 is refused in the table above. Here rows 3 to 3 select nothing,
  // and the result still has its full shape of 0 by 5.
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->shape, (std::vector<std::size_t>{0, 5}));
  // Signed and unsigned types of one width share the stored bits.
  auto u = read_typed_dataset<std::uint16_t>(open("/typed/i2le_contiguous")).value();
  auto i = read_typed_dataset<std::int16_t>(open("/typed/i2le_contiguous")).value();
  // The same 16 bits seen two ways: 65533 unsigned is -3 signed.
  for (std::size_t k = 0; k < u.data.size(); ++k) EXPECT_EQ(static_cast<std::int16_t>(u.data[k]), i.data[k]);
  // A scalar and an index-only selection give zero-dimensional arrays.
  auto scalar = read_typed_dataset<double>(open("/index/scalar")).value();
  EXPECT_TRUE(scalar.shape.empty());
  EXPECT_EQ(scalar.data, std::vector<double>{2.5});
  auto point =
      read_typed_slice<float>(open("/index/btree2"), {SliceInfoElem::Index(2), SliceInfoElem::Index(3)}).value();
  EXPECT_TRUE(point.shape.empty());
  // Row 2, column 3 with twelve columns to a row is element 27, and 27 * 1.5 = 40.5.
  EXPECT_EQ(point.data, std::vector<float>{(2 * 12 + 3) * 1.5F});
  auto unwritten = read_typed_dataset<std::int32_t>(open("/index/unwritten")).value();
  EXPECT_EQ(unwritten.data, std::vector<std::int32_t>(36, 42));
  auto empty_rows = read_typed_dataset<std::int32_t>(open("/index/empty")).value();
  // The column count survives although there are no rows, so callers can still rely on the number
  // of dimensions.
  EXPECT_EQ(empty_rows.shape, (std::vector<std::size_t>{0, 4}));
}

}  // namespace

namespace {

// A variable-length reference is a four-byte length, a heap address and a four-byte index. With
// four-byte offsets that is 4 + 4 + 4 = 12 bytes, where eight-byte offsets give 16, so a fixed
// element size would misplace all strings after the first.
TEST(Hdf5Strings, FourByteOffsetsReadTwelveByteReferences) {
  auto f = layra_test::open_fixture("offsets4.h5");
  ASSERT_EQ(f->size_of_offsets(), 4);
  auto d = resolve_dataset_path(f, "/vlen").value();
  EXPECT_EQ(dataset_element_size(d), 12U);
  EXPECT_EQ(read_strings(d).value(), (std::vector<std::string>{"one", "twenty-two", "", "x"}));
  auto n = resolve_dataset_path(f, "/numbers").value();
  EXPECT_EQ(attribute_read_string(dataset_attribute(n, "units").value()).value(), "m s-1");
  // The two sizes passed are those of this file; eight-byte sizes would split the references at
  // the wrong bytes.
  EXPECT_EQ(attribute_read_vlen_strings(dataset_attribute(n, "list").value(), *f->storage, 4, 4).value(),
            (std::vector<std::string>{"p", "qq"}));
  auto links = list_group_links(group_at(f, "/dense"));
  ASSERT_TRUE(links.has_value()) << links.error().message();
  EXPECT_EQ(links->size(), 20U);
}

TEST(Hdf5Attributes, UnreadableDenseRecordIsReported) {
  // Break the version byte of one attribute message inside the dense
  // storage's heap: the attribute list reports it instead of skipping it.
  auto bytes = layra_test::fixture_bytes("latest.h5");
  // The name is searched as raw bytes, and the first match in the file is the one that gets
  // changed.
  const std::string name = "a1234";
  auto it = std::search(bytes.begin(), bytes.end(), name.begin(), name.end());
  ASSERT_NE(it, bytes.end());
  const auto at = static_cast<std::size_t>(it - bytes.begin());
  // In a version 3 message nine bytes stand before the name: version, flags, three two-byte sizes
  // and the character set. The check confirms that the match is such a message before its version
  // byte is overwritten.
  ASSERT_EQ(bytes[at - 9], 3);  // version 3 attribute message
  bytes[at - 9] = 9;
  // The changed bytes are opened from memory, so the fixture on disk stays as it was for the other
  // tests.
  auto f = open_hdf5_storage(make_memory_storage(bytes)).value();
  auto attrs = group_attributes(group_at(f, "/links/attrs_dense"));
  ASSERT_FALSE(attrs.has_value());
  EXPECT_EQ(attrs.error().message(),
            "invalid data: dense attribute record cannot be read: unsupported attribute message version 9");
}

}  // namespace

namespace {

// Guards the fixtures more than the reader: if regenerating them lost an index kind, the read
// tests could still pass while no longer reaching the code for it.
TEST(Hdf5ChunkIndexes, FixturesCoverEveryIndexKind) {
  auto f = layra_test::open_fixture("latest.h5");
  auto kind = [&](const char* p) -> int {
    auto d = resolve_dataset_path(f, p);
    EXPECT_TRUE(d.has_value()) << p;
    const auto& c = std::get<ChunkedLayout>(d->layout);
    // The variant's position starts at 0, so one is added to leave 0 free for a layout without an
    // index. The result runs from 1 for a single chunk to 5 for the version 2 B-tree.
    return c.index ? static_cast<int>(c.index->index()) + 1 : 0;
  };
  EXPECT_EQ(kind("/index/single"), 1);
  EXPECT_EQ(kind("/index/implicit"), 2);
  EXPECT_EQ(kind("/index/implicit_maxshape"), 2);
  EXPECT_EQ(kind("/index/fixed_array"), 3);
  EXPECT_EQ(kind("/index/fixed_array_maxshape"), 3);
  EXPECT_EQ(kind("/index/fixed_array_paged"), 3);
  EXPECT_EQ(kind("/index/earray_second"), 4);
  EXPECT_EQ(kind("/index/earray_middle"), 4);
  EXPECT_EQ(kind("/index/earray_long"), 4);
  EXPECT_EQ(kind("/index/btree2"), 5);
  auto old = layra_test::open_fixture("earliest.h5");
  auto d = resolve_dataset_path(old, "/index/btree1_deep").value();
  // The older layout carries no index value, which the lambda above would report as 0. Its chunks
  // are found through a version 1 B-tree.
  EXPECT_FALSE(std::get<ChunkedLayout>(d.layout).index.has_value());
  // The paged fixed array really has pages that were never written.
  auto paged = resolve_dataset_path(f, "/index/fixed_array_paged").value();
  // Elements 1020 to 1029, ten in all, as the end is not included. Missing pages must read as the
  // fill value -3 and not as an error or zeros.
  auto v = read_typed_slice<std::int16_t>(paged, {SliceInfoElem::Slice(1020, 1030)}).value();
  EXPECT_EQ(v.data, std::vector<std::int16_t>(10, -3));
}

}  // namespace
