// Full Unicode case mapping (ICU, root locale), for comparisons that ignore
// letter case. Pure functions, safe on any thread; invalid UTF-8 in the
// input is read as U+FFFD, never thrown.
#pragma once

#include <string>
#include <string_view>

namespace velumora {

// The full lower-case form of `text` as UTF-8 ("İ" becomes "i̇", two code
// points), with the root locale's rules whatever the user's language.
std::string unicode_lower(std::string_view text);

}  // namespace velumora
