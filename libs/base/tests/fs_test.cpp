#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fs.hpp"

namespace fs = std::filesystem;

namespace {

fs::path fresh_dir(const char* name) {
  auto d = fs::temp_directory_path() / (std::string("tessor-base-") + name + "-" + std::to_string(::getpid()));
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

int entries_in(const fs::path& dir) {
  int n = 0;
  for (auto& e : fs::directory_iterator(dir)) {
    (void)e;
    ++n;
  }
  return n;
}

// The errno of a failed result, 0 for success.
template <class R>
int code_of(const R& r) {
  return r ? 0 : r.error().code;
}

// The error of a failed result, a default one for success.
template <class R>
base::fs::SysError error_of(const R& r) {
  return r ? base::fs::SysError{} : r.error();
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

TEST(Fs, AtomicWriteReplacesAndLeavesNoTemporary) {
  auto d = fresh_dir("atomic");
  auto target = d / "sub" / "out.json";
  ASSERT_TRUE(base::fs::atomic_write_text(target, "first", base::fs::Parents::Create));
  ASSERT_TRUE(base::fs::atomic_write_text(target, "second"));
  EXPECT_EQ(slurp(target), "second");
  EXPECT_EQ(entries_in(d / "sub"), 1);
}

// Every publication writes into a folder that is already there unless it is
// asked to make the missing ones: a missing folder and a file where a
// folder goes both fail before anything is made, and the system's text
// alone is the error's text.
TEST(Fs, PublicationsMakeNoFolderUnlessAsked) {
  auto d = fresh_dir("parents");
  std::ofstream(d / "afile") << "x";
  const std::string a = "data";
  const auto bytes = std::as_bytes(std::span(a));
  const std::span<const std::byte> parts[] = {bytes};
  using base::fs::Parents;
  const struct {
    const char* how;
    std::function<int(const fs::path&, Parents)> write;  // errno, 0 on success
  } writers[] = {
      {"atomic_write_bytes",
       [&](const fs::path& t, Parents p) { return code_of(base::fs::atomic_write_bytes(t, bytes, p)); }},
      {"atomic_write_parts",
       [&](const fs::path& t, Parents p) { return code_of(base::fs::atomic_write_parts(t, parts, p)); }},
      {"atomic_write_text",
       [&](const fs::path& t, Parents p) { return code_of(base::fs::atomic_write_text(t, a, p)); }},
      {"atomic_create_bytes",
       [&](const fs::path& t, Parents p) { return code_of(base::fs::atomic_create_bytes(t, bytes, p)); }},
      {"AtomicFileWriter::open",
       [&](const fs::path& t, Parents p) {
         auto w = base::fs::AtomicFileWriter::open(t, p);
         if (!w) {
           EXPECT_EQ(w.error().text, base::fs::os_error_text(w.error().code));
           return w.error().code;
         }
         if (auto written = w->write(a); !written) return written.error().code;
         return code_of(w->commit());
       }},
      {"atomic_write_bytes through a named temporary",
       [&](const fs::path& t, Parents p) {
         return code_of(base::fs::atomic_write_bytes(t, bytes, base::fs::pid_temp_sibling(t), p));
       }},
  };
  const struct {
    const char* what;
    fs::path target;
    int code;
  } places[] = {
      {"a missing folder", d / "nodir" / "t.json", ENOENT},
      {"two missing folders", d / "nodir" / "deeper" / "t.json", ENOENT},
      {"a file where a folder goes", d / "afile" / "t.json", ENOTDIR},
  };
  for (const auto& w : writers) {
    for (const auto& p : places) {
      SCOPED_TRACE(std::string(w.how) + ", " + p.what);
      EXPECT_EQ(w.write(p.target, Parents::Existing), p.code);
      EXPECT_EQ(entries_in(d), 1) << "nothing is left behind";
    }
    SCOPED_TRACE(w.how);
    EXPECT_EQ(w.write(d / "nodir" / "deeper" / "t.json", Parents::Create), 0);
    EXPECT_EQ(slurp(d / "nodir" / "deeper" / "t.json"), "data");
    EXPECT_EQ(entries_in(d / "nodir" / "deeper"), 1);
    fs::remove_all(d / "nodir");
  }
  fs::remove_all(d);
}

// A failed call's error carries the system's text alone, and what was done
// to which file beside it for the callers whose messages name them.
TEST(Fs, ErrorsGiveTheSystemsTextAndTheFileApart) {
  auto d = fresh_dir("texts");
  std::ofstream(d / "there") << "x";
  const struct {
    const char* what;
    std::function<base::fs::SysError()> call;
    int code;
    const char* action;
    fs::path path;
  } cases[] = {
      {"open of a missing file", [&] { return error_of(base::fs::open_read(d / "none")); }, ENOENT, "cannot open",
       d / "none"},
      {"create of an existing file", [&] { return error_of(base::fs::create_new(d / "there")); }, EEXIST,
       "cannot create", d / "there"},
      {"map of a folder", [&] { return error_of(base::fs::MappedFile::open(d)); }, EISDIR, "cannot map", d},
      {"bounded read below a file", [&] { return error_of(base::fs::read_bounded(d / "there" / "x", 8)); }, ENOTDIR,
       "cannot open", d / "there" / "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const base::fs::SysError e = c.call();
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.text, base::fs::os_error_text(c.code));
    ASSERT_NE(e.text.find(" (os error"), std::string::npos);
    EXPECT_EQ(e.text.substr(e.text.find(" (os error")), " (os error " + std::to_string(c.code) + ")");
    EXPECT_EQ(e.message(), e.text);
    EXPECT_EQ(e.action, c.action);
    EXPECT_EQ(e.path, c.path);
    EXPECT_EQ(e.located(), std::string(c.action) + " " + c.path.string() + ": " + e.text);
  }
  // A descriptor's failure names no file.
  std::byte buf[1];
  auto bad = base::fs::read_at(-1, 0, buf);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, base::fs::os_error_text(EBADF));
  EXPECT_EQ(bad.error().located(), "read failed: " + base::fs::os_error_text(EBADF));
  fs::remove_all(d);
}

TEST(Fs, AtomicWriteOfPartsJoinsThemInTheFile) {
  auto d = fresh_dir("parts");
  auto target = d / "out.bin";
  const std::string a = "head", b, c = "tail";
  const std::span<const std::byte> parts[] = {std::as_bytes(std::span(a)), std::as_bytes(std::span(b)),
                                              std::as_bytes(std::span(c))};
  ASSERT_TRUE(base::fs::atomic_write_parts(target, parts));
  EXPECT_EQ(slurp(target), "headtail");
  int entries = 0;
  for (auto& e : fs::directory_iterator(d)) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

TEST(Fs, FileImageReadsWholeRegularFilesWithinTheCap) {
  auto d = fresh_dir("image");
  const auto p = d / "f.bin";
  ASSERT_TRUE(base::fs::atomic_write_text(p, "0123456789"));
  const auto image = base::fs::FileImage::read(p, 10);
  ASSERT_TRUE(image);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(image->bytes().data()), image->bytes().size()), "0123456789");
  const auto over = base::fs::FileImage::read(p, 9);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().code, EFBIG);
  EXPECT_EQ(base::fs::FileImage::read(d, 100).error().code, EINVAL);
  EXPECT_EQ(base::fs::FileImage::read(d / "none", 100).error().code, ENOENT);
  ASSERT_TRUE(base::fs::atomic_write_text(p, ""));
  EXPECT_TRUE(base::fs::FileImage::read(p, 0)->bytes().empty());
}

TEST(Fs, AtomicFileWriterPublishesInPiecesOrNothing) {
  auto d = fresh_dir("writer");
  const auto count = [&] {
    int n = 0;
    for (auto& e : fs::directory_iterator(d)) n += e.path().filename().string().starts_with(".") ? 1 : 0;
    return n;
  };
  {
    auto w = base::fs::AtomicFileWriter::open(d / "a.txt");
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->write("one "));
    ASSERT_TRUE(w->write("two"));
    EXPECT_FALSE(fs::exists(d / "a.txt"));
    ASSERT_TRUE(w->commit());
    EXPECT_FALSE(w->write("late"));
  }
  EXPECT_EQ(slurp(d / "a.txt"), "one two");
  {
    auto w = base::fs::AtomicFileWriter::open(d / "a.txt");
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->write("dropped"));
    EXPECT_EQ(count(), 1);  // the temporary
    EXPECT_TRUE(fs::exists(w->temp_path()));
  }
  EXPECT_EQ(slurp(d / "a.txt"), "one two");
  EXPECT_EQ(count(), 0);
  auto w = base::fs::AtomicFileWriter::open(d / "a.txt");
  ASSERT_TRUE(w);
  auto r = w->commit(false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, EEXIST);
  EXPECT_EQ(count(), 0);
  // Missing parents are made when asked; a large file arrives whole.
  const auto nested = d / "sub" / "deep" / "b.json";
  auto big = base::fs::AtomicFileWriter::open(nested, base::fs::Parents::Create);
  ASSERT_TRUE(big);
  for (int i = 0; i < 64; ++i) {
    ASSERT_TRUE(big->write(std::string(4096, static_cast<char>('a' + i % 26))));
    big->start_writeback();  // a hint that changes nothing of what is published
  }
  ASSERT_TRUE(big->commit());
  big->start_writeback();  // after the commit: nothing to do
  EXPECT_EQ(slurp(nested).size(), 64u * 4096u);
  fs::remove_all(d);
}

TEST(Fs, AtomicFileWriterPatchesWrittenBytes) {
  auto d = fresh_dir("patch");
  {
    auto w = base::fs::AtomicFileWriter::open(d / "a.txt");
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->write("hdr:????|"));
    ASSERT_TRUE(w->write("body"));
    ASSERT_TRUE(w->write_at(4, std::as_bytes(std::span("1234", 4))));
    ASSERT_TRUE(w->write_at(0, std::as_bytes(std::span("H", 1))));
    ASSERT_TRUE(w->write_at(13, {}));  // nothing, at the very end
    ASSERT_TRUE(w->commit());
  }
  EXPECT_EQ(slurp(d / "a.txt"), "Hdr:1234|body");
  // Past what was written: refused, and the temporary is gone with the target untouched.
  const std::pair<std::uint64_t, std::size_t> past[] = {{3, 2}, {5, 0}, {UINT64_MAX, 1}};
  for (const auto& [offset, size] : past) {
    auto w = base::fs::AtomicFileWriter::open(d / "a.txt");
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->write("abcd"));
    const std::string bytes(size, 'x');
    auto r = w->write_at(offset, std::as_bytes(std::span(bytes.data(), bytes.size())));
    ASSERT_FALSE(r) << offset;
    EXPECT_EQ(r.error().code, EINVAL);
    EXPECT_FALSE(fs::exists(w->temp_path()));
    EXPECT_FALSE(w->commit());
  }
  EXPECT_EQ(slurp(d / "a.txt"), "Hdr:1234|body");
  fs::remove_all(d);
}

TEST(Fs, AtomicFileWriterThroughAGivenTemporary) {
  auto d = fresh_dir("named");
  const auto temp = d / ".a.json-1-2.tmp";
  {
    auto w = base::fs::AtomicFileWriter::open_with_temp(d / "a.json", temp);
    ASSERT_TRUE(w);
    EXPECT_TRUE(fs::exists(temp));
    ASSERT_TRUE(w->write("{}\n"));
    ASSERT_TRUE(w->commit());
  }
  EXPECT_EQ(slurp(d / "a.json"), "{}\n");
  EXPECT_FALSE(fs::exists(temp));
  // No parent is created, and an existing temporary name is never reused.
  auto missing = base::fs::AtomicFileWriter::open_with_temp(d / "gone" / "a.json", d / "gone" / ".t");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
  EXPECT_FALSE(fs::exists(d / "gone"));
  std::ofstream(temp) << "other";
  auto taken = base::fs::AtomicFileWriter::open_with_temp(d / "a.json", temp);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().code, EEXIST);
  EXPECT_EQ(slurp(temp), "other");
}

// A staged file stays under its temporary name until its writer renames it
// and says so; dropped, removed or replaced before that, it is gone.
TEST(Fs, StagedFileStaysOnlyOncePublished) {
  auto d = fresh_dir("staged");
  const auto target = d / "a.json";
  {
    auto staged = base::fs::StagedFile::create(target);
    ASSERT_TRUE(staged);
    EXPECT_EQ(staged->path().parent_path(), d);
    EXPECT_NE(staged->path(), target);
    ASSERT_TRUE(base::fs::write_all(staged->fd(), std::as_bytes(std::span(std::string_view("staged")))));
    ASSERT_TRUE(staged->close());
    EXPECT_EQ(staged->fd(), -1);
    EXPECT_TRUE(staged->close());  // nothing left to close
    ASSERT_TRUE(base::fs::rename_replace(staged->path(), target));
    staged->published();
  }
  EXPECT_EQ(slurp(target), "staged");
  EXPECT_EQ(entries_in(d), 1);
  {
    auto dropped = base::fs::StagedFile::create(target);
    ASSERT_TRUE(dropped);
    EXPECT_GE(dropped->fd(), 0);
    EXPECT_EQ(entries_in(d), 2);
  }
  EXPECT_EQ(entries_in(d), 1);
  {
    auto first = base::fs::StagedFile::create(target);
    ASSERT_TRUE(first);
    // Moved, the file is its new owner's to remove.
    base::fs::StagedFile taken = std::move(*first);
    EXPECT_EQ(first->fd(), -1);
    first->remove();
    EXPECT_TRUE(fs::exists(taken.path()));
    auto second = base::fs::StagedFile::create(target);
    ASSERT_TRUE(second);
    const fs::path replaced = taken.path();
    taken = std::move(*second);
    EXPECT_FALSE(fs::exists(replaced));
    EXPECT_TRUE(fs::exists(taken.path()));
    taken.remove();
    EXPECT_FALSE(fs::exists(taken.path()));
    taken.remove();
  }
  EXPECT_EQ(entries_in(d), 1);
  // A folder that is not there fails the creation, and nothing is made.
  EXPECT_EQ(code_of(base::fs::StagedFile::create(d / "gone" / "a.json")), ENOENT);
  EXPECT_FALSE(fs::exists(d / "gone"));
  EXPECT_EQ(slurp(target), "staged");
  fs::remove_all(d);
}

TEST(Fs, AtomicCreateNeverReplaces) {
  auto d = fresh_dir("create");
  auto target = d / "x.bin";
  ASSERT_TRUE(base::fs::atomic_write_text(target, "keep"));
  auto r = base::fs::atomic_create_bytes(target, std::as_bytes(std::span("new", 3)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, EEXIST);
  EXPECT_EQ(slurp(target), "keep");
  int entries = 0;
  for (auto& e : fs::directory_iterator(d)) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1) << "the temporary file must be removed on failure";
}

TEST(Fs, AtomicLinkGivesAFileASecondNameOrNothing) {
  auto d = fresh_dir("link");
  const auto source = d / "cache" / "vol";
  ASSERT_TRUE(base::fs::atomic_write_text(source, "volume", base::fs::Parents::Create));
  const auto target = d / "out" / "deeper" / "vol";  // parents are made
  ASSERT_TRUE(base::fs::atomic_write_text(target, "an older file of that name", base::fs::Parents::Create));
  ASSERT_TRUE(base::fs::atomic_link(source, target));
  EXPECT_EQ(slurp(target), "volume");
  EXPECT_TRUE(fs::equivalent(source, target));
  // Linking again, and linking a file to its own name, change nothing.
  ASSERT_TRUE(base::fs::atomic_link(source, target));
  ASSERT_TRUE(base::fs::atomic_link(source, source));
  EXPECT_EQ(fs::hard_link_count(source), 2u);
  // A cache entry replaced later leaves the published name as it was.
  ASSERT_TRUE(base::fs::atomic_write_text(source, "newer"));
  EXPECT_EQ(slurp(target), "volume");
  // No source, or a directory: an error, and the target is untouched.
  auto missing = base::fs::atomic_link(d / "absent", target);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
  EXPECT_FALSE(base::fs::atomic_link(d / "cache", target));
  EXPECT_EQ(slurp(target), "volume");
  for (const auto& dir : {d / "cache", d / "out" / "deeper"}) {
    int entries = 0;
    for (auto& e : fs::directory_iterator(dir)) {
      (void)e;
      ++entries;
    }
    EXPECT_EQ(entries, 1) << dir << ": no temporary is left behind";
  }
}

namespace {

// Whether the text ends in "-" and 16 lower-case hexadecimal digits.
bool ends_in_token(std::string_view name) {
  if (name.size() < 17 || name[name.size() - 17] != '-') return false;
  for (char c : name.substr(name.size() - 16))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

// Temporary names end in 16 random hexadecimal digits: another process
// cannot know one beforehand and plant a file (or a link) under it.
TEST(Fs, TempSiblingForm) {
  auto t = base::fs::temp_sibling("/a/b/run.json");
  EXPECT_EQ(t.parent_path(), fs::path("/a/b"));
  EXPECT_EQ(t.filename().string().rfind(".run.json.tmp-" + std::to_string(::getpid()) + "-", 0), 0u);
  EXPECT_TRUE(ends_in_token(t.filename().string())) << t;
  EXPECT_NE(base::fs::temp_sibling("/a/b/run.json"), t);
  EXPECT_EQ(base::fs::temp_sibling("/a/b/\xff").filename().string().rfind(".artifact.tmp-", 0), 0u);
  const auto a = base::fs::unguessable_token(), b = base::fs::unguessable_token();
  EXPECT_EQ(a.size(), 16u);
  EXPECT_NE(a, b);
}

TEST(Fs, PidTempSiblingReplacesTheExtension) {
  const std::string pid = std::to_string(::getpid());
  const std::vector<std::pair<fs::path, std::string>> cases{
      {"frames/a.pack", "frames/a.tmp" + pid + "-"},
      {"frames/a", "frames/a.tmp" + pid + "-"},
      {"c/MRMS_x_20240501-120038.grib2.gz", "c/MRMS_x_20240501-120038.grib2.tmp" + pid + "-"},
      {"b.pack", "b.tmp" + pid + "-"},
  };
  for (const auto& [target, prefix] : cases) {
    const auto temp = base::fs::pid_temp_sibling(target);
    EXPECT_TRUE(temp.string().starts_with(prefix) && ends_in_token(temp.string())) << temp;
    EXPECT_EQ(temp.string().size(), prefix.size() + 16) << temp;
    EXPECT_NE(base::fs::pid_temp_sibling(target), temp) << target;
  }
}

TEST(Fs, AtomicWriteThroughANamedTemporary) {
  auto d = fresh_dir("named-temp");
  const auto target = d / "deep" / "er" / "a.pack";
  const auto temp = base::fs::pid_temp_sibling(target);
  const auto bytes = [](std::string_view s) { return std::as_bytes(std::span(s.data(), s.size())); };
  ASSERT_TRUE(base::fs::atomic_write_bytes(target, bytes("first"), temp, base::fs::Parents::Create));
  EXPECT_EQ(slurp(target), "first");
  EXPECT_FALSE(fs::exists(temp));

  // The temporary is created new, or not at all: whatever already stands
  // under its name (a stale file, a hard link or a symbolic link to a file
  // elsewhere) is neither opened nor removed, and the write is refused.
  const auto victim = d / "victim";
  const struct {
    const char* what;
    std::function<void()> plant;
  } planted[] = {
      {"a stale file", [&] { std::ofstream(temp, std::ios::binary) << "stale stale stale"; }},
      {"a hard link", [&] { fs::create_hard_link(victim, temp); }},
      {"a symbolic link", [&] { fs::create_symlink(victim, temp); }},
  };
  for (const auto& p : planted) {
    SCOPED_TRACE(p.what);
    { std::ofstream(victim, std::ios::binary) << "untouched"; }
    p.plant();
    auto refused = base::fs::atomic_write_bytes(target, bytes("second"), temp);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().stage, base::fs::WriteStage::WriteTemp);
    EXPECT_EQ(refused.error().code, EEXIST);
    EXPECT_EQ(refused.error().message().rfind("cannot write " + temp.string() + ": ", 0), 0u)
        << refused.error().message();
    EXPECT_EQ(slurp(victim), "untouched");
    EXPECT_EQ(slurp(target), "first");
    EXPECT_TRUE(fs::exists(fs::symlink_status(temp)));
    fs::remove(temp);
  }

  // A parent that is a file cannot be created; a target that is a non-empty
  // directory cannot be replaced (the temporary is removed again).
  std::ofstream(d / "plain", std::ios::binary) << "x";
  auto parent = base::fs::atomic_write_bytes(d / "plain" / "a.pack", bytes("x"), d / "plain" / "a.tmp1",
                                             base::fs::Parents::Create);
  ASSERT_FALSE(parent);
  EXPECT_EQ(parent.error().stage, base::fs::WriteStage::CreateParent);
  EXPECT_EQ(parent.error().message().rfind("cannot create " + (d / "plain").string() + ": ", 0), 0u);
  fs::create_directories(d / "dir.pack" / "inner");
  auto publish = base::fs::atomic_write_bytes(d / "dir.pack", bytes("x"), d / "dir.tmp1");
  ASSERT_FALSE(publish);
  EXPECT_EQ(publish.error().stage, base::fs::WriteStage::Publish);
  EXPECT_EQ(publish.error().message().rfind("cannot publish " + (d / "dir.pack").string() + ": ", 0), 0u);
  EXPECT_FALSE(fs::exists(d / "dir.tmp1"));
}

TEST(Fs, AbsolutePathCanonicalisesOrJoins) {
  auto d = fresh_dir("absolute");
  std::ofstream(d / "real.txt") << "x";
  fs::create_symlink(d / "real.txt", d / "link.txt");
  fs::create_directories(d / "x");
  const auto canonical_dir = fs::canonical(d).string();
  EXPECT_EQ(base::fs::absolute_path(d / "link.txt"), canonical_dir + "/real.txt");
  EXPECT_EQ(base::fs::absolute_path(d / "x" / ".." / "real.txt"), canonical_dir + "/real.txt");
  // A missing relative path joins the current directory as written.
  const auto cwd = fs::current_path().string();
  EXPECT_EQ(base::fs::absolute_path("no/such/../file"), cwd + "/no/such/../file");
  EXPECT_EQ(base::fs::absolute_path("/no/such/file"), "/no/such/file");
}

TEST(Fs, ReadBoundedRefusesOneByteMore) {
  auto d = fresh_dir("bounded");
  ASSERT_TRUE(base::fs::atomic_write_text(d / "f", "12345"));
  auto ok = base::fs::read_bounded_text(d / "f", 5);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, "12345");
  auto big = base::fs::read_bounded_text(d / "f", 4);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().code, EFBIG);
  auto missing = base::fs::read_bounded_text(d / "nope", 4);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
  EXPECT_NE(missing.error().text.find("(os error 2)"), std::string::npos);
  EXPECT_FALSE(base::fs::read_bounded(d, 10)) << "a directory is not a document";
}

// A directory named as a document is refused with the reason a read of it
// gives, so that every tool's "cannot read PATH: ..." says what it is.
TEST(Fs, ReadBoundedCallsADirectoryADirectory) {
  auto d = fresh_dir("folder");
  for (const fs::path& p : {d, d / ".", fs::path("/")}) {
    auto r = base::fs::read_bounded(p, 1 << 20);
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error().code, EISDIR) << p;
    EXPECT_EQ(r.error().text, "Is a directory (os error 21)");
    EXPECT_EQ(r.error().located(), "cannot read " + p.string() + ": Is a directory (os error 21)");
    EXPECT_EQ(base::fs::read_bounded_text(p, 1 << 20).error().code, EISDIR) << p;
  }
  fs::remove_all(d);
}

// A FIFO or a device named as a document is refused at once: the open does
// not wait for a writer and nothing is read without end.
TEST(Fs, ReadBoundedRefusesFifosAndDevices) {
  auto d = fresh_dir("special");
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
  for (const fs::path& p : {d / "fifo", fs::path("/dev/zero")}) {
    auto r = base::fs::read_bounded(p, 1 << 20);
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error().code, EINVAL);
    EXPECT_EQ(r.error().text, p.string() + " is not a regular file");
  }
  auto m = base::fs::MappedFile::open(d / "fifo");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->size(), 0u);
  // A document opened for reading: special files are refused at once, a
  // directory opens as with open_read (its reads fail with EISDIR).
  for (const fs::path& p : {d / "fifo", fs::path("/dev/zero")}) {
    auto r = base::fs::open_read_document(p);
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error().code, EINVAL);
    EXPECT_EQ(r.error().text, "not a regular file");
    EXPECT_EQ(base::fs::open_failure_text(r.error()), "not a regular file");
  }
  auto missing = base::fs::open_read_document(d / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(base::fs::open_failure_text(missing.error()), "No such file or directory (os error 2)");
  ASSERT_TRUE(base::fs::atomic_write_text(d / "doc", "abc"));
  auto doc = base::fs::open_read_document(d / "doc");
  ASSERT_TRUE(doc);
  std::byte got[4];
  EXPECT_EQ(base::fs::read_at(doc->get(), 0, got).value_or(0), 3u);
  auto folder = base::fs::open_read_document(d);
  ASSERT_TRUE(folder);
  EXPECT_EQ(base::fs::read_at(folder->get(), 0, got).error().code, EISDIR);
  fs::remove_all(d);
}

TEST(Fs, MappedFileAndPositionalReads) {
  auto d = fresh_dir("map");
  ASSERT_TRUE(base::fs::atomic_write_text(d / "f", "abcdef"));
  ASSERT_TRUE(base::fs::atomic_write_text(d / "empty", ""));
  auto m = base::fs::MappedFile::open(d / "f");
  ASSERT_TRUE(m);
  ASSERT_EQ(m->size(), 6u);
  EXPECT_EQ(static_cast<char>(m->bytes()[5]), 'f');
  auto e = base::fs::MappedFile::open(d / "empty");
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->bytes().empty());
  // A folder is named as a folder, not as the map's "No such device".
  auto dir = base::fs::MappedFile::open(d);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().code, EISDIR);
  EXPECT_NE(dir.error().text.find("Is a directory"), std::string::npos) << dir.error().text;

  auto fd = base::fs::open_read(d / "f");
  ASSERT_TRUE(fd);
  std::byte buf[3];
  ASSERT_TRUE(base::fs::read_exact_at(fd->get(), 2, buf));
  EXPECT_EQ(static_cast<char>(buf[0]), 'c');
  EXPECT_FALSE(base::fs::read_exact_at(fd->get(), 4, buf)) << "a read past the end is an error";
  auto n = base::fs::read_at(fd->get(), 4, buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 2u);
}

TEST(SyncDirectory, StrictModeReportsWhatForgivingModeAccepts) {
  // procfs refuses fsync on its directories with EINVAL.
  EXPECT_TRUE(base::fs::sync_directory("/proc"));
  auto strict = base::fs::sync_directory("/proc", base::fs::DirSync::Strict);
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().code, EINVAL);
  EXPECT_TRUE(base::fs::sync_directory("/tmp", base::fs::DirSync::Strict));
  EXPECT_FALSE(base::fs::sync_directory("/nonexistent-dir-for-sync", base::fs::DirSync::Strict));
}
