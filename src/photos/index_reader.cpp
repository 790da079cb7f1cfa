#include "photos/index_reader.h"

#include <limits>

#include "base/files.h"
#include "base/data_files.h"
#include "base/json.h"

namespace velumora::photos {
namespace {

enum class Member { kPath, kMode, kName, kSize, kMtime, kOther };
constexpr int kMemberCount = 5;

Member member_of(std::string_view key) {
  if (key == "path") return Member::kPath;
  if (key == "mode") return Member::kMode;
  if (key == "name") return Member::kName;
  if (key == "size") return Member::kSize;
  if (key == "mtime") return Member::kMtime;
  return Member::kOther;
}

// Builds the map from the parser's events; any event out of place refuses
// the whole text. The parser itself checks the JSON grammar, UTF-8 and what
// follows the value, and walks nesting without recursion.
class IndexSax final : public nlohmann::json_sax<Json> {
 public:
  RecordMap records;

  bool null() override { return value_event(); }
  bool boolean(bool) override { return value_event(); }
  bool number_float(double, const string_t&) override { return value_event(); }
  bool binary(binary_t&) override { return false; }

  bool number_integer(number_integer_t value) override {
    if (ignored()) return true;
    if (expected() == Member::kSize) return value >= 0 && take_size(static_cast<uint64_t>(value));
    if (expected() == Member::kMtime) return take_mtime(value);
    return false;
  }

  bool number_unsigned(number_unsigned_t value) override {
    if (ignored()) return true;
    if (expected() == Member::kSize) return take_size(value);
    if (expected() == Member::kMtime) {
      if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
      return take_mtime(static_cast<int64_t>(value));
    }
    return false;
  }

  bool string(string_t& value) override {
    if (ignored()) return true;
    switch (expected()) {
      case Member::kPath:
        return take(Member::kPath, [&] { record_.path = std::move(value); });
      case Member::kName:
        return take(Member::kName, [&] { record_.name = std::move(value); });
      case Member::kMode:
        if (value != "copy" && value != "link") return false;
        return take(Member::kMode, [&] { record_.copy = value == "copy"; });
      default:
        return false;
    }
  }

  bool start_object(std::size_t) override {
    if (ignored()) return enter_skipped();
    if (depth_ == 0 || depth_ == 1) {
      if (depth_ == 1) begin_record(false);
      ++depth_;
      return true;
    }
    return false;
  }

  bool start_array(std::size_t) override {
    if (ignored()) return enter_skipped();
    if (depth_ != 1) return false;
    begin_record(true);
    ++depth_;
    return true;
  }

  bool key(string_t& key) override {
    if (skipping()) return true;
    if (depth_ == 1) {
      id_ = std::move(key);
      return true;
    }
    if (depth_ == 2 && !in_array_) {
      member_ = member_of(key);
      return true;
    }
    return false;
  }

  bool end_object() override {
    if (skipping()) return leave_skipped();
    if (depth_ == 2 && !in_array_) return end_record();
    --depth_;
    return depth_ == 0;
  }

  bool end_array() override {
    if (skipping()) return leave_skipped();
    return depth_ == 2 && in_array_ && end_record();
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool skipping() const { return skip_depth_ > 0; }
  bool enter_skipped() {
    ++skip_depth_;
    return true;
  }
  bool leave_skipped() {
    if (--skip_depth_ == 0) member_ = Member::kOther;
    return true;
  }

  // True for a value inside, or being, the value of a member with another
  // name than the five.
  bool ignored() const { return skipping() || (depth_ == 2 && !in_array_ && member_ == Member::kOther); }
  // A null, boolean or non-integer number: only an ignored member may hold one.
  bool value_event() const { return ignored(); }

  // The member the next value fills: by its key in an object, by position in
  // an array.
  Member expected() const {
    if (depth_ != 2) return Member::kOther;
    if (!in_array_) return member_;
    return seen_ < kMemberCount ? static_cast<Member>(seen_) : Member::kOther;
  }

  template <typename Store>
  bool take(Member member, Store store) {
    const unsigned bit = 1u << static_cast<int>(member);
    if (present_ & bit) return false;  // a repeated member
    present_ |= bit;
    ++seen_;
    store();
    if (!in_array_) member_ = Member::kOther;
    return true;
  }
  bool take_size(uint64_t value) {
    return take(Member::kSize, [&] { record_.size = value; });
  }
  bool take_mtime(int64_t value) {
    return take(Member::kMtime, [&] { record_.mtime = value; });
  }

  void begin_record(bool as_array) {
    record_ = Record{};
    in_array_ = as_array;
    present_ = 0;
    seen_ = 0;
    member_ = Member::kOther;
  }

  bool end_record() {
    if (present_ != (1u << kMemberCount) - 1) return false;
    records.insert_or_assign(std::move(id_), std::move(record_));
    depth_ = 1;
    in_array_ = false;
    return true;
  }

  int depth_ = 0;       // 1 inside the top object, 2 inside a record
  int skip_depth_ = 0;  // nesting inside the value of an ignored member
  bool in_array_ = false;
  Member member_ = Member::kOther;
  unsigned present_ = 0;
  int seen_ = 0;
  std::string id_;
  Record record_;
};

}  // namespace

std::optional<RecordMap> parse_index_text(std::string_view text) {
  // A byte-order mark is not JSON, though the parser would skip it.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  IndexSax sax;
  bool parsed = false;
  try {
    parsed = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json,
                             /*strict=*/true, /*ignore_comments=*/false);
  } catch (const std::exception&) {
    parsed = false;
  }
  if (!parsed) return std::nullopt;
  return std::move(sax.records);
}

RecordMap load_index(const std::filesystem::path& file, DataFiles& data_files) {
  auto text = data_files.read(file);
  if (!text) return {};
  if (auto records = parse_index_text(*text)) return std::move(*records);
  data_files.set_aside(file);
  return {};
}

}  // namespace velumora::photos
