/*
 * Turns raw first family names into the listed families. Each name is made valid UTF-8, trimmed
 * and filtered by is_listed, then paired with its full lower-case key. The pairs are stably sorted
 * on that key, and only the first name of each key is kept.
 */
#include "fonts/family_names.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "base/text.h"
#include "base/unicode_case.h"

namespace velumora::fonts {
namespace {

bool is_listed(std::string_view name) {
  // front() is read only after the emptiness test, so an empty name is dropped before any
  // character of it is looked at.
  return !name.empty() && name.front() != '.' && name.front() != '@' && !has_control_character(name);
}

struct KeyedName {
  std::string key;  // full lower-case form
  std::string name;
};

}  // namespace

std::vector<std::string> order_family_names(std::vector<std::string> first_names) {
  std::vector<KeyedName> kept;
  kept.reserve(first_names.size());
  for (const std::string& raw : first_names) {
    // The lossy conversion comes first, so trimming, the control-character test and lower-casing
    // all see valid UTF-8.
    std::string name(trim_unicode(utf8_lossy(raw)));
    if (!is_listed(name)) continue;
    std::string key = unicode_lower(name);
    kept.push_back(KeyedName{std::move(key), std::move(name)});
  }
  // Stable, so that of names with one lower-case form the first found leads.
  std::stable_sort(kept.begin(), kept.end(), [](const KeyedName& a, const KeyedName& b) { return a.key < b.key; });
  std::vector<std::string> ordered;
  ordered.reserve(kept.size());
  for (size_t i = 0; i < kept.size(); ++i) {
    // After the sort, equal keys sit side by side, so comparing with the previous entry drops
    // duplicates: "Arial" found before "ARIAL" keeps only "Arial".
    if (i > 0 && kept[i].key == kept[i - 1].key) continue;
    ordered.push_back(std::move(kept[i].name));
  }
  return ordered;
}

}  // namespace velumora::fonts
