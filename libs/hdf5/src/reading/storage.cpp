// Byte sources: plain files (positional reads), memory maps, memory, and a
// view shifted by the file's base address.
#include <cassert>

#include "base/fs.hpp"
#include "base/result.hpp"
#include "layra/file.hpp"

namespace layra {

// The form says which holder to look in, and a null holder gives an empty span instead of being
// dereferenced. The span only borrows: the bytes belong to the shared pointer inside `view`, so a
// caller keeps the view in a variable for as long as it uses the span.
std::span<const std::uint8_t> storage_bytes(const StorageBytes& view) {
  if (view.form == StorageBytes::Form::Owned) {
    if (!view.owned) return {};
    // Bounds are settled when the view is made, by the range check in read_range. This assert
    // disappears under NDEBUG, so a view built by hand must already lie inside its holder.
    assert(view.offset + view.length <= view.owned->size());
    return std::span<const std::uint8_t>(*view.owned).subspan(view.offset, view.length);
  }
  if (view.form == StorageBytes::Form::Image && !view.image) return {};
  if (view.form == StorageBytes::Form::Mapped && !view.mapped) return {};
  auto all = view.form == StorageBytes::Form::Image ? view.image->bytes() : view.mapped->bytes();
  assert(view.offset + view.length <= all.size());
  return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(all.data()) + view.offset, view.length);
}

StorageBytes owned_bytes(Bytes bytes) {
  StorageBytes v;
  v.form = StorageBytes::Form::Owned;
  // The length is taken before the move below, which may leave `bytes` empty.
  v.length = bytes.size();
  v.owned = std::make_shared<const Bytes>(std::move(bytes));
  return v;
}

namespace {

// `end` is exclusive, so a range may stop exactly at `total`. With a total of 100, offset 90 and
// length 20 end at 110 and the error reports 10 bytes available; offset 120 reports 0, because 100
// - 120 would wrap.
Status check_range(std::uint64_t offset, std::uint64_t length, std::uint64_t total) {
  std::uint64_t end = 0;
  // A wrapped sum would come out small and pass the comparison with `total`.
  if (__builtin_add_overflow(offset, length, &end)) return std::unexpected(offset_out_of_bounds(offset));
  if (end > total) return std::unexpected(unexpected_eof(offset, length, offset >= total ? 0 : total - offset));
  return {};
}

}  // namespace

Status StorageBackend::check_range(std::uint64_t offset, std::uint64_t length) const {
  // The qualified name reaches the free function above; a bare `check_range` would find this
  // member. The bound is the derived class's own len().
  return layra::check_range(offset, length, len());
}

namespace {

class FileStorage final : public StorageBackend {
 public:
  FileStorage(base::fs::Fd fd, std::uint64_t len) : fd_(std::move(fd)), len_(len) {}
  [[nodiscard]] std::uint64_t len() const override { return len_; }
  [[nodiscard]] Result<StorageBytes> read_range(std::uint64_t offset, std::uint64_t length) const override {
    // Checking first means that a damaged length field larger than the file is refused before a
    // buffer of that size is allocated.
    TESSOR_TRY(layra::check_range(offset, length, len_));
    if (length == 0) return owned_bytes({});
    Bytes buf(length);
    std::uint64_t done = 0;
    // One read may return fewer bytes than asked for: if 60 of 100 arrive, the next pass asks for
    // 40 at offset + 60.
    while (done < length) {
      auto span = std::span<std::byte>(reinterpret_cast<std::byte*>(buf.data()) + done, length - done);
      auto n = base::fs::read_at(fd_.get(), offset + done, span);
      if (!n) return std::unexpected(io_error(n.error().text, n.error().code));
      // No progress means the file now ends before the length recorded at opening; without this
      // exit the loop would never finish.
      if (*n == 0) return std::unexpected(io_error("failed to fill whole buffer"));
      done += *n;
    }
    return owned_bytes(std::move(buf));
  }

 private:
  base::fs::Fd fd_;
  std::uint64_t len_;
};

// Windows onto bytes held whole in memory: a memory map or a file image.
template <class Held, StorageBytes::Form kForm, std::shared_ptr<const Held> StorageBytes::*kSlot>
class WholeStorage final : public StorageBackend {
 public:
  explicit WholeStorage(std::shared_ptr<const Held> held) : held_(std::move(held)) {}
  [[nodiscard]] std::uint64_t len() const override { return held_->bytes().size(); }
  [[nodiscard]] Result<StorageBytes> read_range(std::uint64_t offset, std::uint64_t length) const override {
    TESSOR_TRY(layra::check_range(offset, length, len()));
    StorageBytes v;
    v.form = kForm;
    // Nothing is copied: the view shares ownership, so it stays valid after this backend is gone.
    // kForm and kSlot must name the same holder, or storage_bytes would look in an empty slot.
    v.*kSlot = held_;
    v.offset = offset;
    v.length = length;
    return v;
  }

 private:
  std::shared_ptr<const Held> held_;
};
using MappedStorage = WholeStorage<base::fs::MappedFile, StorageBytes::Form::Mapped, &StorageBytes::mapped>;
using ImageStorage = WholeStorage<base::fs::FileImage, StorageBytes::Form::Image, &StorageBytes::image>;

class MemoryStorage final : public StorageBackend {
 public:
  explicit MemoryStorage(Bytes bytes) : bytes_(std::make_shared<const Bytes>(std::move(bytes))) {}
  [[nodiscard]] std::uint64_t len() const override { return bytes_->size(); }
  [[nodiscard]] Result<StorageBytes> read_range(std::uint64_t offset, std::uint64_t length) const override {
    TESSOR_TRY(layra::check_range(offset, length, bytes_->size()));
    StorageBytes v;
    // The form is left at its default, and storage_bytes looks at `owned` only under Form::Owned.
    v.owned = bytes_;
    v.offset = offset;
    v.length = length;
    return v;
  }

 private:
  std::shared_ptr<const Bytes> bytes_;
};

class OffsetStorage final : public StorageBackend {
 public:
  OffsetStorage(std::shared_ptr<StorageBackend> inner, std::uint64_t base) : inner_(std::move(inner)), base_(base) {}
  [[nodiscard]] std::uint64_t len() const override {
    auto n = inner_->len();
    // A base past the end gives length 0; the plain subtraction would wrap to a huge length and
    // let bad ranges through.
    return n > base_ ? n - base_ : 0;
  }
  [[nodiscard]] Result<StorageBytes> read_range(std::uint64_t offset, std::uint64_t length) const override {
    // Checked in the shifted coordinates, so errors carry the caller's own offset and `base_ +
    // offset` cannot overflow. With 1000 inner bytes and base 200, len() is 800 and a read at 50
    // goes to 250.
    TESSOR_TRY(layra::check_range(offset, length, len()));
    return inner_->read_range(base_ + offset, length);
  }

 private:
  std::shared_ptr<StorageBackend> inner_;
  std::uint64_t base_;
};

}  // namespace

std::shared_ptr<StorageBackend> make_file_storage(const std::filesystem::path& path, Hdf5Error* error) {
  // Only a regular file holds a file of this format: a FIFO or a device is
  // refused at once ("not a regular file") rather than waited on.
  auto fd = base::fs::open_read_document(path);
  if (!fd) {
    if (error) *error = io_error(fd.error().text, fd.error().code);
    return nullptr;
  }
  auto size = base::fs::file_size(fd->get());
  if (!size) {
    if (error) *error = io_error(size.error().text, size.error().code);
    return nullptr;
  }
  // A small file is read whole, in one read: its many small metadata reads
  // then cost neither a system call nor a buffer each. A file that shrank
  // since its size was taken is read piecewise, with the errors that gives.
  constexpr std::uint64_t kWholeReadBytes = std::uint64_t{256} << 10;
  if (*size <= kWholeReadBytes) {
    Bytes bytes(static_cast<std::size_t>(*size));
    // A failure here is not reported: the buffer is dropped and the open descriptor goes on to
    // FileStorage.
    if (base::fs::read_exact_at(fd->get(), 0, std::as_writable_bytes(std::span(bytes))))
      return std::make_shared<MemoryStorage>(std::move(bytes));
  }
  return std::make_shared<FileStorage>(std::move(*fd), *size);
}

std::shared_ptr<StorageBackend> make_mapped_storage(const std::filesystem::path& path, Hdf5Error* error) {
  auto map = base::fs::MappedFile::open(path);
  if (!map) {
    if (error) *error = io_error(map.error().text, map.error().code);
    return nullptr;
  }
  return std::make_shared<MappedStorage>(std::make_shared<const base::fs::MappedFile>(std::move(*map)));
}

std::shared_ptr<StorageBackend> make_memory_storage(Bytes bytes) {
  return std::make_shared<MemoryStorage>(std::move(bytes));
}

std::shared_ptr<StorageBackend> make_image_storage(base::fs::FileImage image) {
  return std::make_shared<ImageStorage>(std::make_shared<const base::fs::FileImage>(std::move(image)));
}

std::shared_ptr<StorageBackend> make_offset_storage(std::shared_ptr<StorageBackend> inner, std::uint64_t base) {
  // With no shift the caller gets the same backend back, sparing each read a second range check
  // and virtual call.
  if (base == 0) return inner;
  return std::make_shared<OffsetStorage>(std::move(inner), base);
}

}  // namespace layra
