#include "photos/index_writer.h"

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

void append_record(std::string& out, const std::string& id, const Record& record) {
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

}  // namespace

std::string index_text(const RecordMap& records) {
  std::string out;
  out.reserve(2 + records.size() * kTypicalMemberBytes);
  out += '{';
  bool first = true;
  for (const auto& [id, record] : records) {
    if (!first) out += ',';
    first = false;
    append_record(out, id, record);
  }
  out += '}';
  return out;
}

}  // namespace velumora::photos
