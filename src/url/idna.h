// "domain to ASCII" of the WHATWG URL Standard: UTS #46 processing through
// ICU with the options the Standard names. Used by host parsing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velumora::url {

// `domain` is valid UTF-8 (already percent-decoded). Returns the ASCII form
// (lower case, "xn--" labels for non-ASCII ones), or std::nullopt when UTS #46
// reports an error or the result is empty. Thread-safe.
std::optional<std::string> domain_to_ascii(std::string_view domain);

}  // namespace velumora::url
