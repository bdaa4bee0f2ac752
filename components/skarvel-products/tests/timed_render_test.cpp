// A map's file as written and read back: the digest and length a record
// carries are those of the file in place, for single maps and composed
// canvases, and a failed write leaves no file.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "base/fs.hpp"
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

// A saved map is in place when the save returns, and reads back as the
// file; a save into a folder that is not there fails with the write error
// naming the path and leaves no file.
TEST(TimedRender, SaveWritesTheFileBeforeItReturns) {
  const fs::path dir = fresh_dir("timed_render_in_place");
  for (int i = 0; i < 3; ++i) {
    render::RgbaImage canvas = render::make_canvas(40 + i, 30, {255, 255, 255, 255});
    canvas.pixels[static_cast<std::size_t>(i) * 4] = 7;
    const fs::path path = dir / ("map" + std::to_string(i) + ".png");
    auto saved = save_composed_canvas(canvas, path, 0);
    ASSERT_TRUE(saved) << saved.error().message();
    ASSERT_TRUE(fs::exists(path));
    auto back = read_back_png(path);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->sha256, file_digest(path));
  }
  const fs::path absent = dir / "absent" / "map.png";
  auto failed = save_composed_canvas(render::make_canvas(8, 8, {0, 0, 0, 255}), absent, 0);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find("failed to write rendered PNG to " + absent.string()), std::string::npos)
      << failed.error().message();
  EXPECT_FALSE(fs::exists(absent));
  fs::remove_all(dir);
}

}  // namespace
