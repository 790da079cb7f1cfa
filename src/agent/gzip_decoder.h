// Incremental gzip decoding (RFC 1952) of an answer body, into the
// caller's buffer, so a small compressed body can never grow into a large
// allocation. Members written one after the other are decoded in turn.
// One decoder per body; not thread-safe.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <span>
#include <string_view>

#include "base/result.h"

namespace velumora::agent {

class GzipDecoder {
 public:
  GzipDecoder();
  ~GzipDecoder();
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;

  struct Step {
    size_t consumed = 0;  // bytes of `in` used
    size_t produced = 0;  // bytes written to `out`
  };
  // Decodes from `in` into `out`. Fails ("network") on data that is not
  // gzip or is corrupt.
  Result<Step> decode(std::string_view in, std::span<char> out);
  // True when the input so far ends exactly at the end of a member, so the
  // body may end here. False before the first byte.
  bool complete() const { return complete_; }

 private:
  z_stream stream_{};
  bool ready_;
  bool complete_ = false;
};

}  // namespace velumora::agent
