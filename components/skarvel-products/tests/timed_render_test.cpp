// A map's file as written and read back: the digest and length a record
// carries are those of the file in place, for single maps and composed
// canvases, a failed write leaves no file, and a write handed to a
// publisher is waited for before the file is read back.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "base/fs.hpp"
#include "skarvel/products/png_publisher.hpp"
#include "skarvel/products/presentation_settings.hpp"
#include "skarvel/products/timed_render.hpp"
#include "skarvel_render/canvas/draw.hpp"

namespace {

namespace fs = std::filesystem;
using namespace skarvel::products;
namespace render = skarvel::render;

fs::path fresh_dir(const std::string& name) {
  auto d = fs::path(TESSOR_BINARY_DIR) / (name + "_" + std::to_string(::getpid()));
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

std::string file_digest(const fs::path& p) {
  auto bytes = base::fs::read_bounded(p, 64u << 20);
  EXPECT_TRUE(bytes);
  return bytes ? sha256_hex_of_bytes(*bytes) : std::string();
}

TEST(TimedRender, ReadBackGivesTheWrittenFilesDigestAndLength) {
  const fs::path dir = fresh_dir("timed_render_digest");
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<std::uint8_t> large(300000);
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
  const std::vector<Case> cases = {{"empty", {}}, {"short", {0x89, 'P', 'N', 'G'}}, {"large", large}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / (c.name + ".png");
    ASSERT_TRUE(publish_png(path, c.bytes));
    auto back = read_back_png(path);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->sha256.size(), 64u);
    EXPECT_EQ(back->sha256, file_digest(path));
    EXPECT_EQ(back->bytes, c.bytes.size());
  }
  // A replaced file: the digest is that of the new bytes.
  ASSERT_TRUE(publish_png(dir / "short.png", large));
  auto again = read_back_png(dir / "short.png");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->sha256, file_digest(dir / "large.png"));
  fs::remove_all(dir);
}

TEST(TimedRender, FailedWriteLeavesNoFileToReadBack) {
  const fs::path dir = fresh_dir("timed_render_fail");
  const fs::path path = dir / "missing" / "map.png";
  const std::vector<std::uint8_t> bytes{1, 2, 3};
  auto written = publish_png(path, bytes);
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().message().find("failed to write rendered PNG"), std::string::npos)
      << written.error().message();
  EXPECT_FALSE(fs::exists(path));
  auto back = read_back_png(path);
  ASSERT_FALSE(back);
  EXPECT_EQ(back.error(), base::fs::os_error_text(ENOENT));
  fs::remove_all(dir);
}

TEST(TimedRender, ComposedCanvasReadsBackAsTheFile) {
  const fs::path dir = fresh_dir("timed_render_canvas");
  render::RgbaImage canvas = render::make_canvas(97, 61, {255, 255, 255, 255});
  for (std::size_t i = 0; i < canvas.pixels.size(); i += 7) canvas.pixels[i] = static_cast<std::uint8_t>(i * 31);
  const fs::path path = dir / "sheet.png";
  auto saved = save_composed_canvas(canvas, path, 0);
  ASSERT_TRUE(saved) << saved.error().message();
  auto back = read_back_png(path);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->sha256, file_digest(path));
  EXPECT_EQ(back->bytes, fs::file_size(path));
  fs::remove_all(dir);
}

// Handed to a publisher, a map is written as publish_png writes it: read
// back on the thread that handed it over, it is the file in place (the read
// waits for its write, and a failed write is its error), a scope keeps
// every outcome (a failed one among them leaves no file), and the scopes
// nest.
TEST(TimedRender, PublisherWritesWhatAScopeHandsOver) {
  const fs::path dir = fresh_dir("timed_render_publisher");
  // Room for one file at a time: the later hand-overs wait for room.
  PngPublisher publisher(2, 1);
  std::vector<fs::path> paths;
  std::vector<std::string> digests;
  std::vector<PublishOutcome> outcomes;
  {
    PublishingScope scope(publisher);
    EXPECT_EQ(PublishingScope::current(), &scope);
    for (int i = 0; i < 5; ++i) {
      render::RgbaImage canvas = render::make_canvas(40 + i, 30, {255, 255, 255, 255});
      canvas.pixels[static_cast<std::size_t>(i) * 4] = 7;
      paths.push_back(dir / ("map" + std::to_string(i) + ".png"));
      auto saved = save_composed_canvas(canvas, paths.back(), 0);
      ASSERT_TRUE(saved) << saved.error().message();
      auto back = read_back_png(paths.back());
      ASSERT_TRUE(back) << back.error();
      EXPECT_EQ(back->sha256, file_digest(paths.back()));
      digests.push_back(back->sha256);
    }
    // A folder that is not there: the write fails on the publisher's thread,
    // and reading the map back gives that failure.
    auto failed = save_composed_canvas(render::make_canvas(8, 8, {0, 0, 0, 255}), dir / "absent" / "map.png", 0);
    ASSERT_TRUE(failed);
    auto unread = read_back_png(dir / "absent" / "map.png");
    ASSERT_FALSE(unread);
    EXPECT_NE(unread.error().find("failed to write rendered PNG to"), std::string::npos) << unread.error();
    // The maps written before it still read back.
    EXPECT_TRUE(read_back_png(paths.front()));
    {
      PublishingScope inner(publisher);
      EXPECT_EQ(PublishingScope::current(), &inner);
    }
    EXPECT_EQ(PublishingScope::current(), &scope);
    outcomes = scope.take();
    EXPECT_TRUE(scope.take().empty());
  }
  EXPECT_EQ(PublishingScope::current(), nullptr);
  ASSERT_EQ(outcomes.size(), 6u);
  auto all = wait_published(outcomes);
  ASSERT_FALSE(all);
  EXPECT_NE(all.error().message().find("failed to write rendered PNG to"), std::string::npos) << all.error().message();
  EXPECT_FALSE(fs::exists(dir / "absent" / "map.png"));
  for (std::size_t i = 0; i < paths.size(); ++i) {
    EXPECT_TRUE(wait_published(std::span<const PublishOutcome>(&outcomes[i], 1)));
    EXPECT_EQ(file_digest(paths[i]), digests[i]);
  }
  // Without a scope the map is written before the call returns.
  ASSERT_TRUE(save_composed_canvas(render::make_canvas(8, 8, {1, 2, 3, 255}), dir / "direct.png", 0));
  EXPECT_TRUE(fs::exists(dir / "direct.png"));
  fs::remove_all(dir);
}

TEST(TimedRender, PublisherWritesEveryFileBeforeItEnds) {
  const fs::path dir = fresh_dir("timed_render_publisher_end");
  {
    PngPublisher publisher(1, 4);
    for (std::size_t i = 0; i < 20; ++i) {
      (void)publisher.submit(dir / ("f" + std::to_string(i)), std::vector<std::uint8_t>(1000 + i, 9));
    }
  }
  for (std::size_t i = 0; i < 20; ++i) {
    const fs::path p = dir / ("f" + std::to_string(i));
    ASSERT_TRUE(fs::exists(p)) << p;
    EXPECT_EQ(fs::file_size(p), 1000 + i);
  }
  fs::remove_all(dir);
}

}  // namespace
