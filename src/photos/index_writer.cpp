/*
 * Turns the record map into the compact JSON text of photos.json in two ways: index_text writes
 * every member anew, while IndexTextCache keeps one ready text per id and, in update, rewrites
 * only the ids marked since the last update. pieces() then hands out views into those kept strings
 * so a save can stream them without joining, and text() joins them. Callers mark, then update,
 * then read pieces; the views stay valid only until the next update.
 */
#include "photos/index_writer.h"

#include <cassert>
#include <charconv>

#include "base/json.h"

namespace velumora::photos {
namespace {

// A typical member's length (id, a path of some 90 bytes, name, numbers):
// enough room up front for most libraries without a second walk of the map.
constexpr size_t kTypicalMemberBytes = 192;

// 24 bytes hold any 64-bit integer in decimal (at most 20 digits, or 19 and a minus sign), so
// to_chars has room for the sizes and times written here and its ptr marks the end of the digits.
template <typename Integer>
void append_number(std::string& out, Integer value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

void append_member(std::string& out, const std::string& id, const Record& record) {
  append_json_string(out, id);
  out += ":{\"path\":";
  append_json_string(out, record.path);
  // Each branch appends the mode together with the next key, keeping the members in the fixed
  // order path, mode, name, size, mtime.
  out += record.copy ? ",\"mode\":\"copy\",\"name\":" : ",\"mode\":\"link\",\"name\":";
  append_json_string(out, record.name);
  out += ",\"size\":";
  append_number(out, record.size);
  out += ",\"mtime\":";
  append_number(out, record.mtime);
  out += '}';
}

std::string member_text(const std::string& id, const Record& record) {
  std::string out;
  out.reserve(kTypicalMemberBytes);
  append_member(out, id, record);
  return out;
}

}  // namespace

std::string index_text(const RecordMap& records) {
  std::string out;
  // Two bytes for the braces plus the estimate; commas and long paths are not counted, so the
  // string may still grow.
  out.reserve(2 + records.size() * kTypicalMemberBytes);
  out += '{';
  bool first = true;
  for (const auto& [id, record] : records) {
    if (!first) out += ',';
    first = false;
    append_member(out, id, record);
  }
  out += '}';
  return out;
}

void IndexTextCache::mark(std::string_view id) {
  // After mark_all every id is rewritten anyway, so single marks are not kept.
  if (!all_marked_) marked_.emplace(id);
}

void IndexTextCache::mark_all() {
  all_marked_ = true;
  marked_.clear();
}

// Each marked id falls into one case: gone from records erases its member, present in both
// rewrites it, new in records inserts it.
void IndexTextCache::update(const RecordMap& records) {
  if (!all_marked_) {
    for (const std::string& id : marked_) {
      const auto record = records.find(id);
      const auto member = members_.find(id);
      if (record == records.end()) {
        if (member != members_.end()) members_.erase(member);
      } else if (member != members_.end()) {
        member->second = member_text(id, record->second);
      } else {
        members_.emplace(id, member_text(id, record->second));
      }
    }
    marked_.clear();
    // A record added or removed around the index's edits: write all anew.
    if (members_.size() != records.size()) all_marked_ = true;
  }
  if (all_marked_) {
    members_.clear();
    // members_ is ordered by id like records, so each new member goes last and the end() hint
    // spares a search.
    for (const auto& [id, record] : records) members_.emplace_hint(members_.end(), id, member_text(id, record));
    marked_.clear();
    all_marked_ = false;
  }
#ifndef NDEBUG
  // A record changed in place around the index's edits would leave a stale
  // member behind.
  std::string joined;
  // Debug builds rewrite the whole text on every update to compare.
  for (std::string_view piece : pieces()) joined += piece;
  assert(joined == index_text(records));
#endif
}

std::vector<std::string_view> IndexTextCache::pieces() const {
  std::vector<std::string_view> out;
  // n members need n pieces, n - 1 commas and two braces, so 2n + 2 is always enough: 3 members
  // give 7 pieces.
  out.reserve(2 * members_.size() + 2);
  out.emplace_back("{");
  bool first = true;
  for (const auto& [id, member] : members_) {
    if (!first) out.emplace_back(",");
    first = false;
    out.emplace_back(member);
  }
  out.emplace_back("}");
  return out;
}

std::string IndexTextCache::text(const RecordMap& records) {
  update(records);
  std::string out;
  for (std::string_view piece : pieces()) out += piece;
  return out;
}

}  // namespace velumora::photos
