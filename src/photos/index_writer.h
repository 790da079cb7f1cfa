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
#include <vector>

#include "photos/record.h"

namespace velumora::photos {

// The whole text, every record written anew.
std::string index_text(const RecordMap& records);

// The same text kept between saves of one index: each record's member
// (`"id":{...}`) is written once and again only when the record is marked,
// so a save of a large library writes ready texts instead of escaping every
// path and name anew, and never joins them in memory. Its text is byte for
// byte index_text of the records. The index marks every record it adds,
// replaces or removes.
//
// mark, mark_all and update run under the index's mutex. The kept texts
// change only in update, which the index calls when a save starts; saves
// run one at a time, so a save may read them through pieces() without the
// lock while it writes.
class IndexTextCache {
 public:
  // The record under `id` was added, replaced or removed.
  void mark(std::string_view id);
  // Any record may have changed: the next update writes every one anew.
  void mark_all();
  // Brings the kept texts up to date with `records`.
  void update(const RecordMap& records);
  // The text as of the last update, in order: "{", the members with ","
  // between them, "}". Views into the kept texts, valid until the next
  // update.
  std::vector<std::string_view> pieces() const;
  // update, then the pieces joined: index_text(records).
  std::string text(const RecordMap& records);

 private:
  // id → the member's text, in the order of `records`.
  std::map<std::string, std::string, std::less<>> members_;
  std::set<std::string, std::less<>> marked_;
  bool all_marked_ = true;
};

}  // namespace velumora::photos
