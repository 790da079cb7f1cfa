#include "base/unicode_case.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <climits>

namespace velumora {

std::string unicode_lower(std::string_view text) {
  // ICU measures strings in int32_t; nothing this long is ever compared.
  if (text.size() > INT32_MAX) text = text.substr(0, INT32_MAX);
  icu::UnicodeString value =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  value.toLower(icu::Locale::getRoot());
  std::string out;
  value.toUTF8String(out);
  return out;
}

}  // namespace velumora
