#include "photos/index_writer.h"

#include "base/json.h"

namespace velumora::photos {
namespace {

// Room for the fixed text of one member besides its strings and numbers.
constexpr size_t kMemberOverhead = 96;

void append_record(std::string& out, const std::string& id, const Record& record) {
  append_json_string(out, id);
  out += ":{\"path\":";
  append_json_string(out, record.path);
  out += record.copy ? ",\"mode\":\"copy\",\"name\":" : ",\"mode\":\"link\",\"name\":";
  append_json_string(out, record.name);
  out += ",\"size\":";
  out += std::to_string(record.size);
  out += ",\"mtime\":";
  out += std::to_string(record.mtime);
  out += '}';
}

}  // namespace

std::string index_text(const RecordMap& records) {
  size_t estimate = 2;
  for (const auto& [id, record] : records) {
    estimate += id.size() + record.path.size() + record.name.size() + kMemberOverhead;
  }
  std::string out;
  out.reserve(estimate);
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
