#include "export/lzw.h"

#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>

namespace velumora::exporting {
namespace {

struct FreeDictionary {
  void operator()(LzwDictionary* dictionary) const { std::free(dictionary); }
};

// calloc creates the dictionary zero-filled (an aggregate is an
// implicit-lifetime type) from pages the system zeroes lazily, so a thread
// pays only for the 6 MiB it touches.
static_assert(std::is_trivially_destructible_v<LzwDictionary>);
thread_local std::unique_ptr<LzwDictionary, FreeDictionary> t_dictionary;

LzwDictionary& thread_dictionary() {
  if (!t_dictionary) {
    t_dictionary.reset(static_cast<LzwDictionary*>(std::calloc(1, sizeof(LzwDictionary))));
    if (!t_dictionary) throw std::bad_alloc();
  }
  return *t_dictionary;
}

// Empties the table in O(1): entries of older generations stop counting.
// Stamps are wiped only when the 32-bit generation wraps.
void start_generation(LzwDictionary& dictionary) {
  if (++dictionary.generation == 0) {
    dictionary.stamps.fill(0);
    dictionary.generation = 1;
  }
}

// Packs codes most significant bit first; at most 7 bits stay pending
// between codes, so 7 + 12 bits always fit the accumulator.
class CodeWriter {
 public:
  explicit CodeWriter(std::vector<uint8_t>& out) : out_(out) {}

  void write(uint32_t code, uint32_t width) {
    accumulator_ = accumulator_ << width | code;
    pending_ += width;
    while (pending_ >= 8) {
      pending_ -= 8;
      out_.push_back(static_cast<uint8_t>(accumulator_ >> pending_));
    }
  }

  void flush() {
    if (pending_ > 0) out_.push_back(static_cast<uint8_t>(accumulator_ << (8 - pending_)));
    pending_ = 0;
  }

 private:
  std::vector<uint8_t>& out_;
  uint32_t accumulator_ = 0;
  uint32_t pending_ = 0;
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
  out.reserve(input.size() >= kSmallInput ? input.size() / 2 : kSmallOutputRoom);
  LzwDictionary& dictionary = thread_dictionary();
  start_generation(dictionary);
  uint16_t* codes = dictionary.codes.data();
  uint32_t* stamps = dictionary.stamps.data();

  CodeWriter writer(out);
  writer.write(kLzwClearCode, kLzwMinWidth);
  uint32_t width = kLzwMinWidth;
  uint32_t next = kLzwFirstFreeCode;
  uint32_t w = input[0];
  for (size_t i = 1; i < input.size(); ++i) {
    const uint8_t c = input[i];
    const size_t index = size_t{w} << 8 | c;
    if (stamps[index] == dictionary.generation) {
      w = codes[index];
      continue;
    }
    writer.write(w, width);
    codes[index] = static_cast<uint16_t>(next);
    stamps[index] = dictionary.generation;
    ++next;
    if (next == kLzwTableLimit) {
      writer.write(kLzwClearCode, width);
      start_generation(dictionary);
      width = kLzwMinWidth;
      next = kLzwFirstFreeCode;
    } else if (needs_wider_code(next, width)) {
      ++width;
    }
    w = c;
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
