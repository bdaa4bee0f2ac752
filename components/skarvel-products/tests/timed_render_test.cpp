// The digest a map's record carries is that of the bytes written, taken as
// they are written: it equals the digest of the file read back, for single
// maps and composed canvases, and a failed write reports no digest.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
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

TEST(TimedRender, DigestOfTheWrittenBytesEqualsTheFiles) {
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
    auto digest = publish_png_hashed(path, c.bytes);
    ASSERT_TRUE(digest) << digest.error().message();
    EXPECT_EQ(digest->size(), 64u);
    EXPECT_EQ(*digest, file_digest(path));
    EXPECT_EQ(fs::file_size(path), c.bytes.size());
  }
  // A replaced file: the digest is that of the new bytes.
  auto again = publish_png_hashed(dir / "short.png", large);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, file_digest(dir / "large.png"));
  fs::remove_all(dir);
}

TEST(TimedRender, FailedWriteGivesNoDigest) {
  const fs::path dir = fresh_dir("timed_render_fail");
  const fs::path path = dir / "missing" / "map.png";
  const std::vector<std::uint8_t> bytes{1, 2, 3};
  auto digest = publish_png_hashed(path, bytes);
  ASSERT_FALSE(digest);
  EXPECT_NE(digest.error().message().find("failed to write rendered PNG"), std::string::npos)
      << digest.error().message();
  EXPECT_FALSE(fs::exists(path));
  fs::remove_all(dir);
}

TEST(TimedRender, ComposedCanvasRecordsTheFilesDigestAndSize) {
  const fs::path dir = fresh_dir("timed_render_canvas");
  render::RgbaImage canvas = render::make_canvas(97, 61, {255, 255, 255, 255});
  for (std::size_t i = 0; i < canvas.pixels.size(); i += 7) canvas.pixels[i] = static_cast<std::uint8_t>(i * 31);
  const fs::path path = dir / "sheet.png";
  auto saved = save_composed_canvas(canvas, path, 0);
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(saved->png_sha256, file_digest(path));
  EXPECT_EQ(saved->png_bytes, fs::file_size(path));
  fs::remove_all(dir);
}

}  // namespace
