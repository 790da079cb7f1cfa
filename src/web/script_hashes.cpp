#include "web/script_hashes.h"

#include <algorithm>

#include "base/digest.h"
#include "base/text.h"

namespace velumora::web {
namespace {

constexpr std::string_view kScriptOpen = "<script";
constexpr std::string_view kScriptClose = "</script>";

constexpr std::string_view kPolicyHead = "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'";
constexpr std::string_view kPolicyTail =
    "; style-src 'self' 'unsafe-inline' https:; font-src 'self' data: https:; img-src 'self' data: blob: https:; "
    "media-src 'self' data: blob:; connect-src 'self' data: blob: https:; worker-src 'self' blob:; "
    "object-src 'none'; base-uri 'self'; form-action 'self'; frame-ancestors 'none'";

// What may follow "<script" for the tag name to end there ("<scripts",
// "<script-x" are other elements).
bool ends_tag_name(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '>'; }

// Length of the sequence that starts with `lead`, in valid UTF-8.
size_t sequence_length(char lead) {
  const auto byte = static_cast<uint8_t>(lead);
  return byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
}

// A "src" attribute: "src" after white space, then optional white space
// and "=". Upper-case letters count, "data-src" does not. `tag` is valid UTF-8.
bool has_src_attribute(std::string_view tag) {
  const std::string lower = ascii_lower(tag);
  for (size_t at = lower.find("src"); at != std::string::npos; at = lower.find("src", at + 1)) {
    if (!is_unicode_white_space(code_point_before(lower, at))) continue;
    size_t i = at + 3;
    while (i < lower.size()) {
      const size_t end = std::min(lower.size(), i + sequence_length(lower[i]));
      if (!is_unicode_white_space(code_point_before(lower, end))) break;
      i = end;
    }
    if (i < lower.size() && lower[i] == '=') return true;
  }
  return false;
}

// Browsers hash the script after turning CR LF and lone CR into LF.
std::string normalize_line_ends(std::string_view script) {
  std::string out;
  out.reserve(script.size());
  for (size_t i = 0; i < script.size(); ++i) {
    if (script[i] != '\r') {
      out += script[i];
      continue;
    }
    out += '\n';
    if (i + 1 < script.size() && script[i + 1] == '\n') ++i;
  }
  return out;
}

std::string hash_source(std::string_view script) {
  return "'sha256-" + base64_encode(sha256(normalize_line_ends(script))) + "'";
}

}  // namespace

std::vector<std::string> inline_script_hashes(std::string_view page) {
  const std::string text = utf8_lossy(page);
  std::vector<std::string> hashes;
  size_t pos = 0;
  for (;;) {
    const size_t open = text.find(kScriptOpen, pos);
    if (open == std::string::npos) break;
    const size_t tag_end = text.find('>', open);
    if (tag_end == std::string::npos) break;
    const size_t close = text.find(kScriptClose, tag_end + 1);
    if (close == std::string::npos) break;
    // tag_end >= open + 7, so the character after "<script" exists.
    const std::string_view tag = std::string_view(text).substr(open, tag_end - open);
    if (ends_tag_name(text[open + kScriptOpen.size()]) && !has_src_attribute(tag)) {
      hashes.push_back(hash_source(std::string_view(text).substr(tag_end + 1, close - tag_end - 1)));
    }
    pos = close;
  }
  return hashes;
}

std::string content_security_policy(std::string_view page) {
  std::string policy(kPolicyHead);
  for (const std::string& hash : inline_script_hashes(page)) {
    policy += ' ';
    policy += hash;
  }
  policy += kPolicyTail;
  return policy;
}

}  // namespace velumora::web
