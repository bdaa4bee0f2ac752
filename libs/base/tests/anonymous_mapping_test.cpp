#include "base/memory/anonymous_mapping.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <vector>

namespace {

std::size_t page_size() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

// Whether [p, p + bytes) is mapped at all: mincore fails with ENOMEM on a
// range that is not.
bool is_mapped(const void* p, std::size_t bytes) {
  std::vector<unsigned char> present((bytes + page_size() - 1) / page_size());
  return ::mincore(const_cast<void*>(p), bytes, present.data()) == 0;
}

// How many pages of [p, p + bytes) are present now.
std::size_t present_pages(const void* p, std::size_t bytes) {
  std::vector<unsigned char> present((bytes + page_size() - 1) / page_size());
  if (::mincore(const_cast<void*>(p), bytes, present.data()) != 0) return 0;
  return static_cast<std::size_t>(std::count_if(present.begin(), present.end(), [](unsigned char c) { return c & 1; }));
}

struct SizeCase {
  const char* name;
  std::size_t bytes;
  base::MappedPages pages;
  std::size_t expected_pages;  // the mapped length in pages
};

}  // namespace

// The mapped length is the request rounded up to whole pages; every byte of
// it starts as zero and can be written; 0 bytes map nothing.
TEST(AnonymousMapping, MapsWholePagesOfZeros) {
  const std::size_t page = page_size();
  const std::vector<SizeCase> cases = {
      {"nothing", 0, base::MappedPages::OnFirstTouch, 0},
      {"nothing, present", 0, base::MappedPages::Present, 0},
      {"one byte", 1, base::MappedPages::OnFirstTouch, 1},
      {"one page", page, base::MappedPages::OnFirstTouch, 1},
      {"a byte past a page", page + 1, base::MappedPages::OnFirstTouch, 2},
      {"present pages", 3 * page + 5, base::MappedPages::Present, 4},
      {"many pages", 64 * page - 1, base::MappedPages::OnFirstTouch, 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = base::AnonymousMapping::map(c.bytes, c.pages);
    ASSERT_TRUE(m.has_value()) << "errno " << m.error();
    EXPECT_EQ(m->size(), c.expected_pages * page);
    EXPECT_EQ(m->bytes().size(), m->size());
    EXPECT_EQ(m->empty(), c.expected_pages == 0);
    if (c.expected_pages == 0) {
      EXPECT_EQ(m->data(), nullptr);
      continue;
    }
    ASSERT_NE(m->data(), nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(m->data()) % page, 0U);
    EXPECT_TRUE(std::all_of(m->bytes().begin(), m->bytes().end(), [](std::byte b) { return b == std::byte{0}; }));
    std::fill(m->bytes().begin(), m->bytes().end(), std::byte{0x5a});
    EXPECT_EQ(m->data()[m->size() - 1], std::byte{0x5a});
  }
}

// A length that cannot be rounded up to whole pages, or one larger than any
// address space, fails with ENOMEM and maps nothing; the throwing form
// throws std::bad_alloc for the same requests.
TEST(AnonymousMapping, RefusedLengthsFailWithoutMapping) {
  const std::size_t page = page_size();
  const struct {
    const char* name;
    std::size_t bytes;
  } cases[] = {
      {"the largest length", std::numeric_limits<std::size_t>::max()},
      {"rounding up passes the largest length", std::numeric_limits<std::size_t>::max() - page + 2},
      {"past any address space", std::size_t{1} << 62},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto pages : {base::MappedPages::OnFirstTouch, base::MappedPages::Present}) {
      auto m = base::AnonymousMapping::map(c.bytes, pages);
      ASSERT_FALSE(m.has_value());
      EXPECT_EQ(m.error(), ENOMEM);
      EXPECT_THROW((void)base::AnonymousMapping::map_or_throw(c.bytes, pages), std::bad_alloc);
    }
  }
}

// Present pages are in memory when map returns; the others only once they
// are touched.
TEST(AnonymousMapping, PresentPagesAreInMemoryBeforeTheFirstTouch) {
  const std::size_t page = page_size();
  auto lazy = base::AnonymousMapping::map_or_throw(16 * page);
  auto present = base::AnonymousMapping::map_or_throw(16 * page, base::MappedPages::Present);
  EXPECT_EQ(present_pages(lazy.data(), lazy.size()), 0U);
  EXPECT_EQ(present_pages(present.data(), present.size()), 16U);
  lazy.data()[3 * page] = std::byte{1};
  EXPECT_EQ(present_pages(lazy.data(), lazy.size()), 1U);
}

// The pages go back to the system when the owner goes, at unmap, and when
// a move assignment replaces what the owner held; a move hands them over
// untouched and leaves an owner of nothing behind.
TEST(AnonymousMapping, OwnershipMovesAndEndsWithTheOwner) {
  const std::size_t page = page_size();
  std::byte* first = nullptr;
  {
    auto m = base::AnonymousMapping::map_or_throw(2 * page);
    first = m.data();
    m.data()[0] = std::byte{7};
    base::AnonymousMapping moved(std::move(m));
    EXPECT_EQ(m.data(), nullptr);  // NOLINT(bugprone-use-after-move): a moved-from owner owns nothing
    EXPECT_EQ(m.size(), 0U);
    EXPECT_EQ(moved.data(), first);
    EXPECT_EQ(moved.size(), 2 * page);
    EXPECT_EQ(moved.data()[0], std::byte{7});
    EXPECT_TRUE(is_mapped(first, 2 * page));
  }
  EXPECT_FALSE(is_mapped(first, page));

  auto a = base::AnonymousMapping::map_or_throw(page);
  auto b = base::AnonymousMapping::map_or_throw(page);
  std::byte* held_by_a = a.data();
  std::byte* held_by_b = b.data();
  a = std::move(b);
  EXPECT_FALSE(is_mapped(held_by_a, page));
  EXPECT_EQ(a.data(), held_by_b);
  EXPECT_TRUE(b.empty());  // NOLINT(bugprone-use-after-move)
  a = std::move(a);        // self-assignment keeps the pages
  EXPECT_EQ(a.data(), held_by_b);
  EXPECT_TRUE(is_mapped(held_by_b, page));

  a.unmap();
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(a.data(), nullptr);
  EXPECT_FALSE(is_mapped(held_by_b, page));
  a.unmap();  // owning nothing, nothing happens
  EXPECT_TRUE(a.empty());
}
