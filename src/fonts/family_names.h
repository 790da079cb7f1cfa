// The rules that turn the first family names of the faces found into the
// listed families: keep, sort and merge. Pure; any bytes are accepted
// (invalid UTF-8 becomes U+FFFD) and nothing throws.
#pragma once

#include <string>
#include <vector>

namespace velumora::fonts {

// `first_names` holds the first family name of each face, in the order the
// faces were found. Each name is trimmed of Unicode white space; empty
// names, names beginning with "." or "@" and names holding a control
// character (U+0000-U+001F, U+007F-U+009F) are dropped. The rest are sorted
// stably by their full lower-case forms compared as UTF-8 bytes, and a name
// whose lower-case form equals that of the name kept before it is dropped,
// so each family stays once, written as its first face writes it.
std::vector<std::string> order_family_names(std::vector<std::string> first_names);

}  // namespace velumora::fonts
