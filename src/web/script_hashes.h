// The Content-Security-Policy of an HTML page: it admits the program's own
// scripts and, by SHA-256 hash, exactly the page's inline scripts, which
// are found by a plain text scan of the page on every answer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velumora::web {

// "'sha256-<base64>'" for each inline <script> element of the page, in
// document order, repeats included. The page is read as UTF-8 with
// invalid bytes replaced; an element with a "src" attribute has no item,
// and an unterminated tag or element ends the scan.
std::vector<std::string> inline_script_hashes(std::string_view page);

// The full policy text for the page.
std::string content_security_policy(std::string_view page);

}  // namespace velumora::web
