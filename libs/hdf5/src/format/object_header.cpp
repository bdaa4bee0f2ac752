// Object headers (versions 1 and 2), continuation blocks, shared messages
// and the per-file header cache.
#include <set>

#include <fmt/format.h>

#include "layra/internal/format.hpp"
#include "base/result.hpp"
#include "checksum_check.hpp"

namespace layra {

// Reads where a shared message really lives: an object header address or an 8-byte heap ID. The
// reference is not followed here; resolve_shared_messages does that later.
Result<SharedMessageRef> parse_shared_message_ref(ByteReader& r, std::uint8_t o) {
  TESSOR_ASSIGN_OR_RETURN(auto version, r.read_u8());
  if (version == 1) {
    // Version 1 has a type byte and six more bytes before the address. They are read past so that
    // the cursor lands on the address.
    TESSOR_TRY(r.read_u8());
    TESSOR_TRY(r.skip(6));
    TESSOR_ASSIGN_OR_RETURN(auto a, r.read_offset(o));
    return SharedMessageRef{SharedAddress{a}};
  }
  if (version == 2 || version == 3) {
    TESSOR_ASSIGN_OR_RETURN(auto type, r.read_u8());
    if (type == 0 || type == 2) {
      TESSOR_ASSIGN_OR_RETURN(auto a, r.read_offset(o));
      return SharedMessageRef{SharedAddress{a}};
    }
    if (type == 1 || type == 3) {
      TESSOR_ASSIGN_OR_RETURN(auto b, r.read_bytes(8));
      SharedHeapId id;
      std::copy(b.begin(), b.end(), id.id.begin());
      return SharedMessageRef{id};
    }
    return std::unexpected(invalid_data(fmt::format("unknown shared message type: {}", unsigned{type})));
  }
  return std::unexpected(invalid_data(fmt::format("unsupported shared message version: {}", unsigned{version})));
}

// Fills in an attribute whose datatype is stored in another object. Until that datatype is read
// the size of the value is unknown, so the length of a.data can be settled only here. The
// attribute is changed after the last check, so an error leaves it as it was, and one without a
// committed address returns at once.
Status resolve_attribute_datatype(AttributeMessage& a, const StorageBackend& storage, std::uint8_t o, std::uint8_t l) {
  if (!a.committed_datatype_address) return {};
  const std::uint64_t at = *a.committed_datatype_address;
  TESSOR_ASSIGN_OR_RETURN(auto header, parse_object_header(storage, at, o, l));
  // Points into header.messages, so header has to outlive it; the datatype is copied into the
  // attribute below. The header comes from parse_object_header with its shared messages
  // unresolved, so only a datatype stored directly in it is found.
  const Datatype* dt = nullptr;
  for (const auto& m : header.messages) {
    if ((dt = std::get_if<Datatype>(&m))) break;
  }
  if (!dt) {
    return std::unexpected(invalid_data(
        fmt::format("attribute '{}' names a committed datatype at address {} that holds no datatype", a.name, at)));
  }
  TESSOR_ASSIGN_OR_RETURN(const std::uint64_t value_len,
                          attribute_value_length(a.dataspace, datatype_element_size(*dt, o)));
  // Fewer bytes than the value needs is an error, and extra bytes are cut off: with a value length
  // of 12, 16 bytes of data lose their last 4.
  if (a.data.size() < value_len) {
    return std::unexpected(unexpected_eof(0, value_len, a.data.size()));
  }
  a.data.resize(value_len);
  a.datatype = *dt;
  a.committed_datatype_address.reset();
  // With the address cleared, a second call on the same attribute does nothing.
  return {};
}

namespace {

using ContinuationStack = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// One message body (type, flags) appended to the list: parsed, or with
// `raw` kept as it is stored (continuations are followed either way).
Status handle_message(std::uint16_t type, std::uint8_t flags, std::span<const std::uint8_t> body, std::uint8_t o,
                      std::uint8_t l, bool raw, std::vector<HeaderMessage>& out, ContinuationStack& stack) {
  // Continuations (type 16) go on even in raw mode, because the messages of the later blocks would
  // otherwise never be reached. The marker they leave in the list is dropped by
  // object_header_raw_messages.
  if (raw && type != 16) {
    out.emplace_back(UnknownMessage{type, Bytes(body.begin(), body.end())});
    return {};
  }
  if (type == 0) {
    out.emplace_back(NilMessage{});
    return {};
  }
  ByteReader br(body);
  // This has to come before the body is parsed by type: with this flag set the body holds a
  // reference, not the message itself.
  if (flags & 0x02U) {
    TESSOR_ASSIGN_OR_RETURN(auto ref, parse_shared_message_ref(br, o));
    out.emplace_back(SharedMessage{ref});
    return {};
  }
  if (type == 16) {
    TESSOR_ASSIGN_OR_RETURN(auto a, br.read_offset(o));
    TESSOR_ASSIGN_OR_RETURN(auto len, br.read_length(l));
    // The block is only queued here. follow_continuations reads it after the current block has
    // been walked to its end.
    stack.emplace_back(a, len);
    out.emplace_back(ContinuationMarker{});
    return {};
  }
  TESSOR_ASSIGN_OR_RETURN(auto m, parse_header_message(type, br, o, l));
  out.push_back(std::move(m));
  return {};
}

// Walks messages with an 8-byte prefix: type (2), size (2), flags (1) and three bytes that are not
// read. A message of size 8 at p = 0 has its body at 8 and the next prefix at 16. Fewer than 8
// bytes left at the end are ignored.
Status walk_messages_v1(std::span<const std::uint8_t> block, std::uint8_t o, std::uint8_t l, bool raw,
                        std::vector<HeaderMessage>& out, ContinuationStack& stack) {
  std::uint64_t p = 0;
  const std::uint64_t n = block.size();
  while (n - p >= 8) {
    ByteReader r(block, p);
    TESSOR_ASSIGN_OR_RETURN(auto type, r.read_u16());
    TESSOR_ASSIGN_OR_RETURN(auto size, r.read_u16());
    TESSOR_ASSIGN_OR_RETURN(auto flags, r.read_u8());
    const std::uint64_t body = p + 8;
    // Comparing with n - body avoids a sum, and it keeps p at or below n, so that n - p in the
    // loop condition cannot wrap.
    if (n - body < size) {
      return std::unexpected(
          invalid_data(fmt::format("v1 message data ({} bytes) extends past header chunk end", size)));
    }
    TESSOR_TRY(handle_message(type, flags, block.subspan(body, size), o, l, raw, out, stack));
    p = body + size;
  }
  return {};
}

Status walk_messages_v2(std::span<const std::uint8_t> chunk, std::uint8_t o, std::uint8_t l, bool creation_order,
                        bool raw, std::vector<HeaderMessage>& out, ContinuationStack& stack) {
  // When creation order is tracked, two more bytes follow the flags. They are not read, but the
  // body starts after them, so a wrong creation_order would shift each message by two bytes.
  const std::uint64_t h = creation_order ? 6 : 4;
  const std::uint64_t n = chunk.size();
  std::uint64_t p = 0;
  while (n - p >= h) {
    ByteReader r(chunk, p);
    TESSOR_ASSIGN_OR_RETURN(auto type, r.read_u8());
    TESSOR_ASSIGN_OR_RETURN(auto size, r.read_u16());
    TESSOR_ASSIGN_OR_RETURN(auto flags, r.read_u8());
    const std::uint64_t body = p + h;
    const std::uint64_t left = n - body;
    if (type != 0) {
      if (left < size)
        return std::unexpected(invalid_data(fmt::format("v2 message data ({} bytes) extends past chunk end", size)));
      TESSOR_TRY(handle_message(type, flags, chunk.subspan(body, size), o, l, raw, out, stack));
    } else {
      // A zero type and size may be either an empty NIL message or the start of zero padding. If
      // the rest of the chunk is zero the walk ends; otherwise one NIL message is recorded and the
      // walk goes on h bytes later. Without this test, padding would turn into a run of NIL
      // messages.
      if (size == 0) {
        bool all_zero = true;
        for (std::uint64_t i = body; i < n; ++i) {
          if (chunk[i] != 0) {
            all_zero = false;
            break;
          }
        }
        if (all_zero) return {};
      }
      if (left < size) return std::unexpected(unexpected_eof(body, size, left));
      out.emplace_back(NilMessage{});
    }
    p = body + size;
  }
  return {};
}

// One continuation block: its messages appended, the continuations it
// holds pushed on the stack.
Status read_continuation_block(const StorageBackend& storage, std::uint64_t address, std::uint64_t length,
                               std::uint8_t o, std::uint8_t l, int version, bool creation_order, bool raw,
                               std::vector<HeaderMessage>& out, ContinuationStack& stack) {
  TESSOR_ASSIGN_OR_RETURN(auto view, storage.read_range(address, length));
  auto bytes = storage_bytes(view);
  // Version 1 continuation blocks have neither signature nor checksum, so the whole range is
  // messages.
  if (version == 1) return walk_messages_v1(bytes, o, l, raw, out, stack);
  // The minimum of 8 bytes covers signature and checksum, and keeps n - 4 and n - 8 below from
  // wrapping.
  if (bytes.size() < 8 || bytes[0] != 'O' || bytes[1] != 'C' || bytes[2] != 'H' || bytes[3] != 'K') {
    return std::unexpected(simple_error(Hdf5ErrorKind::InvalidObjectHeaderSignature));
  }
  const std::uint64_t n = bytes.size();
  const std::uint32_t stored =
      static_cast<std::uint32_t>(bytes[n - 4]) | (static_cast<std::uint32_t>(bytes[n - 3]) << 8) |
      (static_cast<std::uint32_t>(bytes[n - 2]) << 16) | (static_cast<std::uint32_t>(bytes[n - 1]) << 24);
  // The hash covers the signature but not the checksum itself. In a 40-byte block it runs over
  // bytes 0 to 35, and the messages are bytes 4 to 35.
  const std::uint32_t computed = lookup3_hash(bytes.first(n - 4));
  if (!checksum_matches(stored, computed)) return std::unexpected(checksum_mismatch(stored, computed));
  return walk_messages_v2(bytes.subspan(4, n - 8), o, l, creation_order, raw, out, stack);
}

// Continuation blocks are followed depth first; a block already walked is
// a cycle and refused.
Status follow_continuations(const StorageBackend& storage, std::uint8_t o, std::uint8_t l, int version,
                            bool creation_order, bool raw, std::vector<HeaderMessage>& out, ContinuationStack& stack,
                            std::set<std::uint64_t>& visited) {
  while (!stack.empty()) {
    // The pair is copied and popped before the block is read, because reading may push new entries
    // onto the same stack. The last entry pushed is taken first, so messages are appended in the
    // order of the walk.
    auto [addr, len] = stack.back();
    stack.pop_back();
    // Blocks are known by address alone, so a second reference to an address is refused even if
    // its length differs.
    if (!visited.insert(addr).second) {
      return std::unexpected(invalid_data(fmt::format("object header continuation cycle at address {}", addr)));
    }
    TESSOR_TRY(read_continuation_block(storage, addr, len, o, l, version, creation_order, raw, out, stack));
  }
  return {};
}

// Both header versions are read here, told apart by the "OHDR" signature that only version 2
// carries. The first block is walked, then the continuations it queued, all into one message list.
Result<ObjectHeader> walk_object_header(const StorageBackend& storage, std::uint64_t address, std::uint8_t o,
                                        std::uint8_t l, bool raw) {
  const std::uint64_t total = storage.len();
  // A window of up to 64 bytes holds the longest version 2 prefix: 4 + 1 + 1 bytes, 16 of times, 4
  // of attribute limits and a size of up to 8, which makes 34. Testing address >= total first
  // keeps the subtraction from wrapping.
  const std::uint64_t w = address >= total ? 0 : std::min<std::uint64_t>(64, total - address);
  if (w < 5) return std::unexpected(unexpected_eof(address, 5, w));
  TESSOR_ASSIGN_OR_RETURN(auto window_view, storage.read_range(address, w));
  auto window = storage_bytes(window_view);
  ObjectHeader h;
  ContinuationStack stack;
  // The header's own address counts as visited, so a continuation that leads back to it is caught
  // as a cycle.
  std::set<std::uint64_t> visited{address};
  if (!(window[0] == 'O' && window[1] == 'H' && window[2] == 'D' && window[3] == 'R')) {
    TESSOR_ASSIGN_OR_RETURN(auto prefix_view, storage.read_range(address, 16));
    ByteReader r(storage_bytes(prefix_view));
    TESSOR_ASSIGN_OR_RETURN(auto version, r.read_u8());
    if (version != 1) return std::unexpected(byte_error(Hdf5ErrorKind::UnsupportedObjectHeaderVersion, version));
    TESSOR_TRY(r.read_u8());
    TESSOR_ASSIGN_OR_RETURN(auto count, r.read_u16());
    TESSOR_ASSIGN_OR_RETURN(auto refcount, r.read_u32());
    TESSOR_ASSIGN_OR_RETURN(auto size, r.read_u32());
    // The fields take 12 bytes and the messages start at 16; these four bytes are the padding
    // between.
    TESSOR_TRY(r.read_u32());
    TESSOR_ASSIGN_OR_RETURN(auto all_view, storage.read_range(address, 16 + std::uint64_t{size}));
    h.version = 1;
    h.reference_count = refcount;
    // The stored count serves only to reserve space, up to 4096 entries. How many messages are
    // read depends on the size of the block.
    h.messages.reserve(std::min<std::uint32_t>(count, 4096));
    TESSOR_TRY(walk_messages_v1(storage_bytes(all_view).subspan(16), o, l, raw, h.messages, stack));
    TESSOR_TRY(follow_continuations(storage, o, l, 1, false, raw, h.messages, stack, visited));
    return h;
  }
  ByteReader r(window);
  TESSOR_TRY(r.skip(4));
  TESSOR_ASSIGN_OR_RETURN(auto version, r.read_u8());
  if (version != 2) return std::unexpected(byte_error(Hdf5ErrorKind::UnsupportedObjectHeaderVersion, version));
  TESSOR_ASSIGN_OR_RETURN(auto flags, r.read_u8());
  // Four 32-bit times are stored in a row and the second is kept. The others must still be read,
  // or the chunk size below would be taken from the wrong place.
  if (flags & 0x20U) {
    TESSOR_TRY(r.read_u32());
    TESSOR_ASSIGN_OR_RETURN(auto mtime, r.read_u32());
    TESSOR_TRY(r.read_u32());
    TESSOR_TRY(r.read_u32());
    h.modification_time = mtime;
  }
  if (flags & 0x10U) {
    TESSOR_TRY(r.read_u16());
    TESSOR_TRY(r.read_u16());
  }
  // The low two flag bits give the width of the size field as a power of two: 0, 1, 2 and 3 mean
  // 1, 2, 4 and 8 bytes.
  TESSOR_ASSIGN_OR_RETURN(auto chunk0, r.read_var_uint(std::uint64_t{1} << (flags & 3U)));
  const std::uint64_t p = r.position();
  std::uint64_t whole = 0;
  // The 4 is the checksum after the chunk. Once both sums are known not to overflow, p + chunk0
  // below cannot overflow either.
  if (__builtin_add_overflow(p, chunk0, &whole) || __builtin_add_overflow(whole, 4, &whole)) {
    return std::unexpected(invalid_data("object header chunk 0 size exceeds platform usize capacity"));
  }
  TESSOR_ASSIGN_OR_RETURN(auto all_view, storage.read_range(address, whole));
  auto all = storage_bytes(all_view);
  const std::uint64_t cs = p + chunk0;
  const std::uint32_t stored = static_cast<std::uint32_t>(all[cs]) | (static_cast<std::uint32_t>(all[cs + 1]) << 8) |
                               (static_cast<std::uint32_t>(all[cs + 2]) << 16) |
                               (static_cast<std::uint32_t>(all[cs + 3]) << 24);
  // The hash runs from the signature to the end of chunk 0, which is why the range is read again
  // from address and not from p.
  const std::uint32_t computed = lookup3_hash(all.first(cs));
  if (!checksum_matches(stored, computed)) return std::unexpected(checksum_mismatch(stored, computed));
  h.version = 2;
  // The version 2 prefix has no reference count, so 0 here stands for "not given".
  h.reference_count = 0;
  const bool creation_order = (flags & 0x04U) != 0;
  TESSOR_TRY(walk_messages_v2(all.subspan(p, chunk0), o, l, creation_order, raw, h.messages, stack));
  TESSOR_TRY(follow_continuations(storage, o, l, 2, creation_order, raw, h.messages, stack, visited));
  return h;
}

}  // namespace

// Returns the messages as the file holds them: shared messages stay references and committed
// datatypes stay addresses. load_object_header is the call that resolves both.
Result<ObjectHeader> parse_object_header(const StorageBackend& storage, std::uint64_t address, std::uint8_t o,
                                         std::uint8_t l) {
  return walk_object_header(storage, address, o, l, false);
}

Result<std::vector<UnknownMessage>> object_header_raw_messages(const StorageBackend& storage, std::uint64_t address,
                                                               std::uint8_t o, std::uint8_t l) {
  TESSOR_ASSIGN_OR_RETURN(auto h, walk_object_header(storage, address, o, l, true));
  std::vector<UnknownMessage> out;
  for (auto& m : h.messages) {
    if (auto* u = std::get_if<UnknownMessage>(&m)) out.push_back(std::move(*u));
  }
  return out;
}

// Puts the message a reference leads to in the place of that reference, keeping the order of the
// list. The list is rebuilt in out and moved back at the end.
Status resolve_shared_messages(std::vector<HeaderMessage>& messages, const StorageBackend& storage, std::uint8_t o,
                               std::uint8_t l) {
  std::vector<HeaderMessage> out;
  out.reserve(messages.size());
  for (auto& m : messages) {
    const auto* shared = std::get_if<SharedMessage>(&m);
    if (!shared) {
      out.push_back(std::move(m));
      continue;
    }
    if (std::holds_alternative<SharedHeapId>(shared->ref)) {
      // The messages already handled have been moved out of the list, so they are put back before
      // the error returns; the shared message and those after it are lost.
      messages = std::move(out);
      return std::unexpected(
          other_error("SOHM table lookup not yet supported \xE2\x80\x94 file uses shared object header messages"));
    }
    const std::uint64_t a = std::get<SharedAddress>(shared->ref).address;
    // A target that cannot be read is not an error here: the reference stays in the list for the
    // caller to see.
    auto target = parse_object_header(storage, a, o, l);
    if (!target) {
      out.push_back(std::move(m));
      continue;
    }
    // Only the first real message of the target is taken. NIL messages, continuation markers and
    // further references are passed over, so references are followed one level deep.
    for (auto& tm : target->messages) {
      if (std::holds_alternative<NilMessage>(tm) || std::holds_alternative<SharedMessage>(tm) ||
          std::holds_alternative<ContinuationMarker>(tm)) {
        continue;
      }
      out.push_back(std::move(tm));
      break;
    }
  }
  messages = std::move(out);
  return {};
}

// Returns the resolved header from the file's cache, or parses and stores it. The lock is not held
// while storage is read, so two threads may parse the same address at once; each gets a complete
// header and the later one stays in the cache. An error returns before the store, so the next call
// tries again.
Result<std::shared_ptr<const ObjectHeader>> load_object_header(const Hdf5File& file, std::uint64_t address) {
  auto& cache = *file->object_header_cache;
  {
    std::lock_guard lock(cache.mutex);
    if (auto it = cache.map.find(address); it != cache.map.end()) return it->second;
  }
  TESSOR_ASSIGN_OR_RETURN(
      auto h, parse_object_header(*file->storage, address, file->size_of_offsets(), file->size_of_lengths()));
  TESSOR_TRY(resolve_shared_messages(h.messages, *file->storage, file->size_of_offsets(), file->size_of_lengths()));
  // This follows the shared messages because an attribute put in by that step may itself name a
  // committed datatype.
  for (auto& m : h.messages) {
    if (auto* a = std::get_if<AttributeMessage>(&m)) {
      TESSOR_TRY(resolve_attribute_datatype(*a, *file->storage, file->size_of_offsets(), file->size_of_lengths()));
    }
  }
  auto shared = std::make_shared<const ObjectHeader>(std::move(h));
  std::lock_guard lock(cache.mutex);
  cache.map[address] = shared;
  return shared;
}

}  // namespace layra
