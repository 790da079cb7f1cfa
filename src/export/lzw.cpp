#include "export/lzw.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

namespace velumora::exporting {
namespace {

struct FreeDictionary {
  void operator()(LzwDictionary* dictionary) const { std::free(dictionary); }
};

static_assert(std::is_trivially_destructible_v<LzwDictionary>);
thread_local std::unique_ptr<LzwDictionary, FreeDictionary> t_dictionary;

LzwDictionary& thread_dictionary() {
  if (!t_dictionary) {
    t_dictionary.reset(static_cast<LzwDictionary*>(std::malloc(sizeof(LzwDictionary))));
    if (!t_dictionary) throw std::bad_alloc();
  }
  return *t_dictionary;
}

void clear_dictionary(LzwDictionary& dictionary) { dictionary.entries.fill(LzwDictionary::kEmpty); }

constexpr uint32_t kCodeBits = 12;
constexpr uint32_t kCodeMask = (1u << kCodeBits) - 1;
constexpr uint32_t kSlotBits = 13;
static_assert(LzwDictionary::kEntries == size_t{1} << kSlotBits);
constexpr size_t kSlotMask = LzwDictionary::kEntries - 1;

// The first slot to probe for prefix p and byte c: p XOR a scrambled c.
// The prefix is the latest lookup's result and the hash sits on the chain
// from one lookup to the next, so it costs the prefix one XOR; the byte's
// share is ready ahead of time. For one byte, distinct prefixes get distinct
// slots.
uint32_t byte_share(uint8_t c) { return (uint32_t{c} * 0x9E3779B1u) >> (32 - kSlotBits); }

// Packs codes most significant bit first into `out`, four bytes at a time
// from a 64-bit accumulator; `out` is kept at least 8 bytes ahead of the
// writing and cut to what was written by flush().
class CodeWriter {
 public:
  CodeWriter(std::vector<uint8_t>& out, size_t room) : out_(out) {
    out_.resize(std::max<size_t>(room, 2 * kSlack));
    cursor_ = out_.data();
    limit_ = out_.data() + out_.size() - kSlack;
  }

  // `width` bits of `code`; a width of 0 writes nothing. No branch on the
  // bits themselves: a word is stored every time and kept only once 32
  // bits are pending.
  void write(uint32_t code, uint32_t width) {
    accumulator_ = accumulator_ << width | code;
    pending_ += width;
    const uint32_t full = pending_ >= 32 ? 1 : 0;
    if (cursor_ > limit_) {
      cursor_ = grow(out_, static_cast<size_t>(cursor_ - out_.data()));
      limit_ = out_.data() + out_.size() - kSlack;
    }
    const uint32_t word = __builtin_bswap32(static_cast<uint32_t>(accumulator_ >> (pending_ & 31)));
    std::memcpy(cursor_, &word, 4);
    pending_ -= 32 * full;
    cursor_ += 4 * full;
  }

  // Writes the pending bits, zero bits to the byte boundary.
  void flush() {
    for (; pending_ >= 8; pending_ -= 8) *cursor_++ = static_cast<uint8_t>(accumulator_ >> (pending_ - 8));
    if (pending_ > 0) *cursor_++ = static_cast<uint8_t>(accumulator_ << (8 - pending_));
    pending_ = 0;
    out_.resize(static_cast<size_t>(cursor_ - out_.data()));
  }

 private:
  static constexpr size_t kSlack = 8;  // room kept ahead: one word plus the last bits

  // Out of line and without `this`, so that the writer's fields can live
  // in registers through the coding loop.
  [[gnu::noinline]] static uint8_t* grow(std::vector<uint8_t>& out, size_t written) {
    out.resize(out.size() * 2);
    return out.data() + written;
  }

  std::vector<uint8_t>& out_;
  uint8_t* cursor_;
  uint8_t* limit_;  // past it, fewer than kSlack bytes are left
  uint64_t accumulator_ = 0;
  uint32_t pending_ = 0;  // below 32 between calls
};

// Output room up front: half the input for large strips, else 1 KiB.
constexpr size_t kSmallInput = 2050;
constexpr size_t kSmallOutputRoom = 1024;

// The code width after `next` has been given out (or, at the end, after a
// decoder would have added it): the early change widens one code before
// the table needs it (TIFF 6.0 §13, "LZW Compression").
bool needs_wider_code(uint32_t next, uint32_t width) { return next > (1u << width) - 1; }

}  // namespace

std::vector<uint8_t> lzw_encode(std::span<const uint8_t> input) {
  std::vector<uint8_t> out;
  if (input.empty()) return out;
  LzwDictionary& dictionary = thread_dictionary();
  clear_dictionary(dictionary);
  uint32_t* entries = dictionary.entries.data();

  CodeWriter writer(out, input.size() >= kSmallInput ? input.size() / 2 : kSmallOutputRoom);
  writer.write(kLzwClearCode, kLzwMinWidth);
  uint32_t width = kLzwMinWidth;
  uint32_t next = kLzwFirstFreeCode;
  uint32_t w = input[0];
  for (size_t i = 1; i < input.size(); ++i) {
    const uint8_t c = input[i];
    const uint32_t key = w << 8 | c;
    size_t slot = (w ^ byte_share(c)) & kSlotMask;
    uint32_t entry = entries[slot];
    while (entry != LzwDictionary::kEmpty && entry >> kCodeBits != key) {
      slot = (slot + 1) & kSlotMask;
      entry = entries[slot];
    }
    // Whether the string is known is a coin toss to the branch predictor:
    // both outcomes are computed and selected instead.
    const bool known = entry != LzwDictionary::kEmpty;
    writer.write(known ? 0 : w, known ? 0 : width);
    entries[slot] = known ? entry : key << kCodeBits | next;
    next += known ? 0 : 1;
    w = known ? entry & kCodeMask : c;
    if (next == kLzwTableLimit) {
      writer.write(kLzwClearCode, width);
      clear_dictionary(dictionary);
      width = kLzwMinWidth;
      next = kLzwFirstFreeCode;
    } else if (needs_wider_code(next, width)) {
      ++width;
    }
  }

  writer.write(w, width);
  ++next;
  if (next == kLzwTableLimit) {
    writer.write(kLzwClearCode, width);
    width = kLzwMinWidth;
  } else if (needs_wider_code(next, width)) {
    ++width;
  }
  writer.write(kLzwEndOfInformation, width);
  writer.flush();
  return out;
}

void drop_lzw_dictionary() { t_dictionary.reset(); }

}  // namespace velumora::exporting
