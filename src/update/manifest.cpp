/*
 * Reads a manifest's "mac" entry and checks it. parse_manifest_entry parses the JSON, refuses
 * repeated read members through a second SAX pass, gathers the seven fields from either the object
 * or the array form, and checks each field's JSON type. signed_text rebuilds the exact bytes the
 * signature covers; judge_entry decodes and verifies the signature against them first, then
 * compares versions and checks the url.
 */
#include "update/manifest.h"

#include <algorithm>
#include <array>
#include <set>

#include "base/json.h"
#include "base/text.h"
#include "update/base64.h"
#include "update/version.h"

namespace velumora::update {
namespace {

constexpr size_t kFieldCount = 7;
constexpr const char* kFieldNames[kFieldCount] = {"version", "url", "size", "sha256", "notes_vi", "notes_en", "sig"};

bool is_field_name(std::string_view name) {
  return std::find(std::begin(kFieldNames), std::end(kFieldNames), name) != std::end(kFieldNames);
}

// nlohmann keeps the last of two members with one name, so repeated members
// are found by a second pass over the text. Only the members that are read
// count: "mac" at the top level and the seven fields of the entry object.
// Any other member is ignored, repeated or not.
class RepeatFinder final : public nlohmann::json_sax<Json> {
 public:
  bool repeated() const { return repeated_; }

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override {
    // The first object opened is the top level; an object opened right after the top-level key
    // "mac" is the entry; any other object is not watched.
    const Watch watch = frames_.empty() ? Watch::kTop : entry_next_ ? Watch::kEntry : Watch::kNone;
    frames_.push_back(Frame{watch, {}});
    entry_next_ = false;
    return true;
  }
  bool key(string_t& name) override {
    Frame& frame = frames_.back();
    const bool read = (frame.watch == Watch::kTop && name == kManifestPlatform) ||
                      (frame.watch == Watch::kEntry && is_field_name(name));
    // std::set::insert reports false as its second member when the name is already there, so a
    // second "version" in the entry, or a second "mac" at the top, sets the flag.
    if (read && !frame.keys.insert(name).second) repeated_ = true;
    // Only a top-level "mac" arms the next object as the entry; any other key disarms it.
    entry_next_ = frame.watch == Watch::kTop && name == kManifestPlatform;
    return true;
  }
  bool end_object() override {
    frames_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    // An array is never watched, and it disarms the entry, so objects inside an array-form "mac"
    // are not checked.
    frames_.push_back(Frame{Watch::kNone, {}});
    entry_next_ = false;
    return true;
  }
  bool end_array() override {
    frames_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  enum class Watch { kNone, kTop, kEntry };  // the top-level object, the entry object
  struct Frame {
    Watch watch;
    std::set<std::string> keys;  // the members read, seen so far
  };

  // Every scalar value disarms the entry, so an object that comes after `"mac": 1` is not taken
  // for the entry.
  bool value() {
    entry_next_ = false;
    return true;
  }

  std::vector<Frame> frames_;
  bool entry_next_ = false;
  bool repeated_ = false;
};

bool has_repeated_member(std::string_view text) {
  RepeatFinder finder;
  // The text parsed already; a failure here cannot happen, and would refuse.
  const bool parsed = Json::sax_parse(text, &finder);
  return !parsed || finder.repeated();
}

std::optional<std::string> text_of(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

std::optional<uint64_t> size_of(const Json& value) {
  // Non-negative integers parse as unsigned; 1.0, 1e3 and -1 do not.
  if (!value.is_number_unsigned()) return std::nullopt;
  return value.get<uint64_t>();
}

// One non-string element refuses the whole list; an empty array gives zero lines.
std::optional<std::vector<std::string>> lines_of(const Json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<std::string> lines;
  lines.reserve(value.size());
  for (const Json& line : value) {
    if (!line.is_string()) return std::nullopt;
    lines.push_back(line.get<std::string>());
  }
  return lines;
}

using EntryFields = std::array<const Json*, kFieldCount>;

// The seven values in field order, from either form; a null is a missing one.
std::optional<Entry> entry_of(const EntryFields& fields) {
  // A null here is a member missing from the object form, or every field when "mac" was neither an
  // object nor an array of seven.
  for (const Json* field : fields) {
    if (field == nullptr) return std::nullopt;
  }
  auto version = text_of(*fields[0]);
  auto url = text_of(*fields[1]);
  auto size = size_of(*fields[2]);
  auto sha256 = text_of(*fields[3]);
  auto notes_vi = lines_of(*fields[4]);
  auto notes_en = lines_of(*fields[5]);
  auto sig = text_of(*fields[6]);
  if (!version || !url || !size || !sha256 || !notes_vi || !notes_en || !sig) return std::nullopt;
  return Entry{std::move(*version), std::move(*url),      *size,          std::move(*sha256),
               std::move(*notes_vi), std::move(*notes_en), std::move(*sig)};
}

// Joins with line feeds and adds none at the end: {"a", "b"} gives "a\nb", and an empty list adds
// nothing.
void append_lines(std::string& out, const std::vector<std::string>& lines) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
}

// Length in bytes of the UTF-8 form of `c`.
size_t utf8_length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

}  // namespace

std::optional<Entry> parse_manifest_entry(std::string_view text) {
  const auto document = parse_json(text);
  if (!document || !document->is_object()) return std::nullopt;
  const auto member = document->find(kManifestPlatform);
  if (member == document->end()) return std::nullopt;
  // Runs after the first parse has succeeded, so the SAX pass only looks for repeats.
  if (has_repeated_member(text)) return std::nullopt;

  EntryFields fields{};
  if (member->is_object()) {
    for (size_t i = 0; i < kFieldCount; ++i) {
      const auto found = member->find(kFieldNames[i]);
      if (found != member->end()) fields[i] = &*found;
    }
  } else if (member->is_array() && member->size() == kFieldCount) {
    for (size_t i = 0; i < kFieldCount; ++i) fields[i] = &(*member)[i];
  }
  return entry_of(fields);
}

std::string signed_text(const Entry& entry) {
  std::string text;
  // A capacity hint only; the notes grow the string as needed.
  text.reserve(128 + entry.version.size() + entry.url.size() + entry.sha256.size());
  text.append(kSignedTextTag).append("\n");
  text.append(kManifestPlatform).append("\n");
  text.append(entry.version).append("\n");
  text.append(entry.url).append("\n");
  text.append(std::to_string(entry.size)).append("\n");
  text.append(entry.sha256).append("\n");
  // With version "1.2.3", size 42, notes_vi {"a"} and notes_en empty, the text ends
  // "1.2.3\n<url>\n42\n<sha256>\na\n---\n".
  append_lines(text, entry.notes_vi);
  text.append("\n---\n");
  append_lines(text, entry.notes_en);
  return text;
}

bool is_site_url(std::string_view url, std::string_view site_origin) {
  if (url.empty() || !is_valid_utf8(url) || has_control_character(url)) return false;
  if (url.find('\\') != std::string_view::npos) return false;
  // Walks back one code point at a time from the end; the UTF-8 check above keeps each step on a
  // code point boundary.
  for (size_t end = url.size(); end > 0;) {
    const char32_t c = code_point_before(url, end);
    if (is_unicode_white_space(c)) return false;
    end -= utf8_length(c);
  }
  // The byte after the origin must be "/": for origin O, "O" alone and "Oc/x" fail, "O/x" passes.
  return url.size() > site_origin.size() && url.starts_with(site_origin) && url[site_origin.size()] == '/';
}

EntryFault judge_entry(const Entry& entry, const VerifyingKey& key, std::string_view running_version,
                       std::string_view site_origin) {
  // A sig that is not base64, or that decodes to a length other than 64 bytes, is an encoding
  // fault, kept apart from a signature that fails to verify.
  const auto signature = base64_decode(entry.sig);
  if (!signature || signature->size() != kSignatureSize) return EntryFault::kSignatureEncoding;
  // The signature is checked before the version or url is trusted.
  if (!verify_ed25519(key, signed_text(entry), *signature)) return EntryFault::kSignature;
  const auto offered = parse_version(entry.version);
  const auto running = parse_version(running_version);
  // An equal version is not newer, and a running version that does not parse refuses every entry.
  if (!offered || !running || !(*offered > *running)) return EntryFault::kNotNewer;
  if (!is_site_url(entry.url, site_origin)) return EntryFault::kUrl;
  return EntryFault::kNone;
}

}  // namespace velumora::update
