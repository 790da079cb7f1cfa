#include "url/idna.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "base/text.h"

namespace velumora::url {
namespace {

// CheckBidi, CheckJoiners and nontransitional processing are options;
// UseSTD3ASCIIRules is off by leaving UIDNA_USE_STD3_RULES out.
constexpr uint32_t kOptions = UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                              UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE;

// ICU always checks hyphens and DNS lengths; the Standard turns both off
// (CheckHyphens and VerifyDnsLength false), so those reports are ignored.
constexpr uint32_t kIgnoredErrors = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                    UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_EMPTY_LABEL |
                                    UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

struct UidnaDeleter {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// Created once; ICU documents a UIDNA as usable from many threads at once.
const UIDNA* uts46() {
  static const std::unique_ptr<UIDNA, UidnaDeleter> idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* opened = uidna_openUTS46(kOptions, &status);
    return std::unique_ptr<UIDNA, UidnaDeleter>(U_SUCCESS(status) ? opened : nullptr);
  }();
  return idna.get();
}

using IdnaCall = int32_t (*)(const UIDNA*, const char*, int32_t, char*, int32_t, UIDNAInfo*,
                             UErrorCode*);

// Runs one of ICU's UTF-8 name conversions; returns its output and error
// bits, or std::nullopt when ICU itself fails.
std::optional<std::pair<std::string, uint32_t>> run_uts46(IdnaCall call, std::string_view name) {
  const UIDNA* idna = uts46();
  if (idna == nullptr || name.size() > INT32_MAX / 4) return std::nullopt;
  std::string out(std::max<size_t>(name.size() * 2, 64), '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = call(idna, name.data(), static_cast<int32_t>(name.size()), out.data(),
                                static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<size_t>(length));
      continue;
    }
    if (U_FAILURE(status)) return std::nullopt;
    out.resize(static_cast<size_t>(length));
    return std::pair{std::move(out), info.errors};
  }
  return std::nullopt;
}

bool has_label_starting_with_xn(std::string_view domain) {
  size_t start = 0;
  while (start <= domain.size()) {
    if (starts_with_ascii_ci(domain.substr(start), "xn--")) return true;
    const size_t dot = domain.find('.', start);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return false;
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

// URL Standard, "domain to ASCII" with beStrict false.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
  // For such input UTS #46 only lower-cases: the Standard allows skipping it.
  if (is_ascii(domain) && !has_label_starting_with_xn(domain)) return ascii_lower(domain);

  auto ascii = run_uts46(uidna_nameToASCII_UTF8, domain);
  if (!ascii) return std::nullopt;
  auto& [result, errors] = *ascii;
  if ((errors & ~kIgnoredErrors) != 0 || result.empty()) return std::nullopt;
  // Without CheckHyphens, UTS #46 still rejects a label that begins with
  // "xn--" after decoding; ICU reports that only as a hyphen error.
  if ((errors & UIDNA_ERROR_HYPHEN_3_4) != 0) {
    const auto unicode = run_uts46(uidna_nameToUnicodeUTF8, domain);
    if (!unicode || has_label_starting_with_xn(unicode->first)) return std::nullopt;
  }
  return std::move(result);
}

}  // namespace velumora::url
