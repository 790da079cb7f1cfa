#include "base/json.h"

#include "base/text.h"

namespace velumora {
namespace {

// Nesting depth of the arrays and objects in `text`, strings skipped.
// Counts only brackets, so it is an upper bound that is exact for valid JSON.
bool nesting_within_limit(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

// nlohmann's own builder of values, with every value counted before it is
// added; a value past a limit stops the parse.
class CountingBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  CountingBuilder(Json& root, const JsonSizeLimits& limits) : builder_(root, /*allow_exceptions=*/false), limits_(limits) {}

  bool null() { return counted() && builder_.null(); }
  bool boolean(bool value) { return counted() && builder_.boolean(value); }
  bool number_integer(number_integer_t value) { return counted() && builder_.number_integer(value); }
  bool number_unsigned(number_unsigned_t value) { return counted() && builder_.number_unsigned(value); }
  bool number_float(number_float_t value, const string_t& text) { return counted() && builder_.number_float(value, text); }
  bool string(string_t& value) { return counted() && builder_.string(value); }
  bool binary(binary_t& value) { return counted() && builder_.binary(value); }
  bool start_object(size_t length) {
    if (!counted()) return false;
    open_.push_back(kObject);
    return builder_.start_object(length);
  }
  bool key(string_t& value) { return builder_.key(value); }
  bool end_object() {
    open_.pop_back();
    return builder_.end_object();
  }
  bool start_array(size_t length) {
    if (!counted()) return false;
    open_.push_back(0);
    return builder_.start_array(length);
  }
  bool end_array() {
    open_.pop_back();
    return builder_.end_array();
  }
  template <class Exception>
  bool parse_error(size_t position, const std::string& token, const Exception& error) {
    return builder_.parse_error(position, token, error);
  }

  bool too_large() const { return too_large_; }

 private:
  // Marks an open object in open_; arrays hold their element count.
  static constexpr size_t kObject = SIZE_MAX;

  // Counts one more value, and one more element of the array it is in.
  bool counted() {
    if (++values_ > limits_.max_values) return refuse();
    if (!open_.empty() && open_.back() != kObject && ++open_.back() > limits_.max_array_elements) return refuse();
    return true;
  }
  bool refuse() {
    too_large_ = true;
    return false;
  }

  nlohmann::detail::json_sax_dom_parser<Json> builder_;
  const JsonSizeLimits limits_;
  std::vector<size_t> open_;
  size_t values_ = 0;
  bool too_large_ = false;
};

bool has_byte_order_mark(std::string_view text) { return text.starts_with("\xEF\xBB\xBF"); }

}  // namespace

std::optional<Json> parse_json_within(std::string_view text, const JsonSizeLimits& limits, JsonRefusal& refusal) {
  refusal = JsonRefusal::kInvalid;
  if (has_byte_order_mark(text) || !nesting_within_limit(text)) return std::nullopt;
  Json value;
  CountingBuilder builder(value, limits);
  const bool parsed = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                                      /*strict=*/true, /*ignore_comments=*/false);
  if (builder.too_large()) refusal = JsonRefusal::kTooLarge;
  if (!parsed) return std::nullopt;
  return value;
}

std::optional<Json> parse_json(std::string_view text) {
  // A byte-order mark is not JSON (the library would skip it).
  if (has_byte_order_mark(text)) return std::nullopt;
  if (!nesting_within_limit(text)) return std::nullopt;
  Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false,
                           /*ignore_comments=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::string json_text(const Json& value) {
  return value.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

namespace {

// Length of the valid UTF-8 sequence of two to four bytes starting at `i`
// (RFC 3629 §4: no overlong forms, no surrogates, nothing above U+10FFFF),
// or 0.
size_t multibyte_length(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const auto tail = [&](size_t k) { return i + k < text.size() && (byte(k) & 0xC0) == 0x80; };
  const unsigned char lead = byte(0);
  if (lead >= 0xC2 && lead <= 0xDF) return tail(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (!tail(1) || !tail(2)) return 0;
    if (lead == 0xE0 && byte(1) < 0xA0) return 0;  // overlong
    if (lead == 0xED && byte(1) > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (!tail(1) || !tail(2) || !tail(3)) return 0;
    if (lead == 0xF0 && byte(1) < 0x90) return 0;  // overlong
    if (lead == 0xF4 && byte(1) > 0x8F) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

// Appends valid UTF-8 text as a JSON string body; false, having appended
// part of it, at the first invalid sequence.
bool append_escaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  size_t plain_from = 0;
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const size_t n = multibyte_length(text, i);
      if (n == 0) return false;
      i += n;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    out.append(text, plain_from, i - plain_from);
    plain_from = ++i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text, plain_from, std::string_view::npos);
  return true;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  const size_t mark = out.size();
  out += '"';
  if (!append_escaped(out, text)) {
    // Rare: invalid bytes. Start over on the lossy text, which is valid.
    out.resize(mark + 1);
    (void)append_escaped(out, utf8_lossy(text));
  }
  out += '"';
}

Json string_list_json(const std::vector<std::string>& items) {
  Json list = Json::array();
  for (const std::string& item : items) list.push_back(item);
  return list;
}

}  // namespace velumora
