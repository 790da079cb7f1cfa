#include "photos/index_writer.h"

#include <cassert>
#include <charconv>

#include "base/json.h"

namespace velumora::photos {
namespace {

// A typical member's length (id, a path of some 90 bytes, name, numbers):
// enough room up front for most libraries without a second walk of the map.
constexpr size_t kTypicalMemberBytes = 192;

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
  if (!all_marked_) marked_.emplace(id);
}

void IndexTextCache::mark_all() {
  all_marked_ = true;
  marked_.clear();
}

std::string IndexTextCache::text(const RecordMap& records) {
  if (all_marked_) {
    members_.clear();
    member_bytes_ = 0;
    for (const auto& [id, record] : records) {
      auto& member = members_.emplace_hint(members_.end(), id, member_text(id, record))->second;
      member_bytes_ += member.size();
    }
    all_marked_ = false;
  } else {
    for (const std::string& id : marked_) {
      const auto record = records.find(id);
      const auto member = members_.find(id);
      if (member != members_.end()) member_bytes_ -= member->second.size();
      if (record == records.end()) {
        if (member != members_.end()) members_.erase(member);
        continue;
      }
      std::string text = member_text(id, record->second);
      member_bytes_ += text.size();
      if (member != members_.end()) {
        member->second = std::move(text);
      } else {
        members_.emplace(id, std::move(text));
      }
    }
  }
  marked_.clear();
  // A record added or removed around the index's edits: write all anew.
  if (members_.size() != records.size()) {
    mark_all();
    return text(records);
  }

  std::string out;
  out.reserve(2 + member_bytes_ + members_.size());
  out += '{';
  bool first = true;
  for (const auto& [id, member] : members_) {
    if (!first) out += ',';
    first = false;
    out += member;
  }
  out += '}';
  // A change made around the index's edits would leave a stale member.
  assert(out == index_text(records));
  return out;
}

}  // namespace velumora::photos
