// The text of photos.json: one compact JSON object, id → record, members in
// ascending byte order of the id; each record an object with exactly
// "path", "mode" ("copy" or "link"), "name", "size" and "mtime", in that
// order. No white space, no final line break; an empty index is "{}".
// index_reader.h reads this form back.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "photos/record.h"

namespace velumora::photos {

// The whole text, every record written anew.
std::string index_text(const RecordMap& records);

// The same text kept between saves of one index: each record's member
// (`"id":{...}`) is written once and again only when the record is marked,
// so a save of a large library joins ready texts instead of escaping every
// path and name anew. Its text is byte for byte index_text of the records.
// The index marks every record it adds, replaces or removes; it is guarded
// by the index's mutex.
class IndexTextCache {
 public:
  // The record under `id` was added, replaced or removed.
  void mark(std::string_view id);
  // Any record may have changed: the next text writes every one anew.
  void mark_all();
  // index_text(records), from the members kept and those of marked ids.
  std::string text(const RecordMap& records);

 private:
  // id → the member's text, in the order of `records`.
  std::map<std::string, std::string, std::less<>> members_;
  std::set<std::string, std::less<>> marked_;
  bool all_marked_ = true;
  size_t member_bytes_ = 0;  // sum of the members' sizes
};

}  // namespace velumora::photos
