// The basic URL parser of the WHATWG URL Standard, for input without a base
// URL and without a state override. Each state of the Standard is one
// function below, named for it; the validation errors that do not fail the
// parse are not reported.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "url/host.h"
#include "url/percent_encode.h"
#include "url/url.h"

namespace velumora::url {
namespace {

// at() returns bytes as 0 to 255, so -1 never collides with input.
constexpr int kEof = -1;

enum class State {
  kSchemeStart,
  kScheme,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kPathOrAuthority,
  kAuthority,
  kHost,
  kPort,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
char to_ascii_lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); }

bool is_windows_drive_letter(std::string_view s) {
  // "C|" counts as well as "C:"; path_state rewrites the bar to a colon.
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

// "%2E" matches too, since the comparison ignores ASCII case.
bool is_single_dot_segment(std::string_view s) { return s == "." || ascii_iequals(s, "%2e"); }

bool is_double_dot_segment(std::string_view s) {
  return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") ||
         ascii_iequals(s, "%2e%2e");
}

// Leading and trailing C0 controls and spaces go; ASCII tab and newline go
// wherever they are.
std::string preprocess(std::string_view input) {
  // Bytes from 0x80 up are not stripped because the test is on unsigned values.
  const auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
  std::string out;
  out.reserve(input.size());
  for (const char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

class Parser {
 public:
  explicit Parser(std::string input) : input_(std::move(input)) {}

  // The step for EOF runs once, with pointer_ equal to the size; a state may step the pointer back
  // there, so the next state also sees EOF before the loop ends.
  std::optional<Url> run() {
    // The pointer walks bytes; every state dispatches on ASCII only, and
    // bytes of multi-byte sequences are copied or percent-encoded one by one.
    for (;; ++pointer_) {
      if (!step(at(pointer_))) return std::nullopt;
      if (pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) break;
    }
    if (url_.has_opaque_path) {
      url_.path = std::move(opaque_path_);
    } else {
      // Each segment gets a leading "/": ["a", ""] gives "/a/", and no segments give "".
      for (const auto& segment : path_) url_.path += "/" + segment;
    }
    return std::move(url_);
  }

 private:
  int at(std::ptrdiff_t i) const {
    if (i < 0 || i >= static_cast<std::ptrdiff_t>(input_.size())) return kEof;
    return static_cast<unsigned char>(input_[static_cast<size_t>(i)]);
  }
  bool remaining_starts_with(char c) const { return at(pointer_ + 1) == c; }
  bool special() const { return url_.is_special(); }
  // Depends on the scheme, so it is meaningful only once scheme_state has stored it.
  bool is_slash(int c) const { return c == '/' || (c == '\\' && special()); }

  bool step(int c) {
    switch (state_) {
      case State::kSchemeStart: return scheme_start_state(c);
      case State::kScheme: return scheme_state(c);
      case State::kSpecialAuthoritySlashes: return special_authority_slashes_state(c);
      case State::kSpecialAuthorityIgnoreSlashes: return special_authority_ignore_slashes_state(c);
      case State::kPathOrAuthority: return path_or_authority_state(c);
      case State::kAuthority: return authority_state(c);
      case State::kHost: return host_state(c);
      case State::kPort: return port_state(c);
      case State::kFile: return file_state(c);
      case State::kFileSlash: return file_slash_state(c);
      case State::kFileHost: return file_host_state(c);
      case State::kPathStart: return path_start_state(c);
      case State::kPath: return path_state(c);
      case State::kOpaquePath: return opaque_path_state(c);
      case State::kQuery: return query_state(c);
      case State::kFragment: return fragment_state(c);
    }
    return false;
  }

  // Without a base URL the "no scheme state" always fails, so both scheme
  // states fail where the Standard would enter it.
  bool scheme_start_state(int c) {
    if (!is_ascii_alpha(c)) return false;
    buffer_ += to_ascii_lower(c);
    state_ = State::kScheme;
    return true;
  }

  bool scheme_state(int c) {
    if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
      buffer_ += to_ascii_lower(c);
      return true;
    }
    // Any other byte, EOF included, fails: "abc" with no colon is not a URL.
    if (c != ':') return false;
    url_.scheme = std::move(buffer_);
    buffer_.clear();
    // file is special but has states of its own, so it is tested before special().
    if (url_.scheme == "file") {
      state_ = State::kFile;
    } else if (special()) {
      state_ = State::kSpecialAuthoritySlashes;
    } else if (remaining_starts_with('/')) {
      state_ = State::kPathOrAuthority;
      // The slash after "sc:" is consumed here.
      ++pointer_;
    } else {
      url_.has_opaque_path = true;
      // A non-special scheme with no slash, such as "about:blank".
      state_ = State::kOpaquePath;
    }
    return true;
  }

  bool special_authority_slashes_state(int c) {
    state_ = State::kSpecialAuthorityIgnoreSlashes;
    // Otherwise the pointer steps back so the next state sees this byte, and "http:/h" and
    // "http:h" still reach the authority.
    if (c == '/' && remaining_starts_with('/')) {
      ++pointer_;
    } else {
      --pointer_;
    }
    return true;
  }

  bool special_authority_ignore_slashes_state(int c) {
    // Skips any run of "/" and "\"; only special schemes reach this state.
    if (c != '/' && c != '\\') {
      state_ = State::kAuthority;
      --pointer_;
    }
    return true;
  }

  bool path_or_authority_state(int c) {
    if (c == '/') {
      state_ = State::kAuthority;
    } else {
      state_ = State::kPath;
      --pointer_;
    }
    return true;
  }

  bool authority_state(int c) {
    if (c == '@') {
      // Only the last "@" ends the userinfo; earlier ones become part of it.
      if (at_sign_seen_) buffer_.insert(0, "%40");
      at_sign_seen_ = true;
      for (const char b : buffer_) {
        // Only the first ":" in all of the userinfo splits username from password; later colons go
        // into the password as "%3A".
        if (b == ':' && !password_token_seen_) {
          password_token_seen_ = true;
          continue;
        }
        append_percent_encoded(password_token_seen_ ? url_.password : url_.username,
                               static_cast<unsigned char>(b), EncodeSet::kUserinfo);
      }
      buffer_.clear();
    } else if (c == kEof || is_slash(c) || c == '?' || c == '#') {
      if (at_sign_seen_ && buffer_.empty()) return false;  // "user@" and no host
      // Read the text after the userinfo again, now as host and port.
      pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
      buffer_.clear();
      state_ = State::kHost;
    } else {
      buffer_ += static_cast<char>(c);
    }
    return true;
  }

  bool host_state(int c) {
    // A colon inside brackets belongs to an IPv6 address, not the port.
    if (c == ':' && !inside_brackets_) {
      if (buffer_.empty()) return false;
      return take_host(State::kPort);
    }
    if (c == kEof || is_slash(c) || c == '?' || c == '#') {
      --pointer_;
      if (special() && buffer_.empty()) return false;
      return take_host(State::kPathStart);
    }
    if (c == '[') inside_brackets_ = true;
    if (c == ']') inside_brackets_ = false;
    buffer_ += static_cast<char>(c);
    return true;
  }

  bool take_host(State next) {
    auto host = parse_host(buffer_, !special());
    if (!host) return false;
    url_.host = std::move(host);
    buffer_.clear();
    state_ = next;
    return true;
  }

  bool port_state(int c) {
    if (is_ascii_digit(c)) {
      buffer_ += static_cast<char>(c);
      return true;
    }
    if (c != kEof && !is_slash(c) && c != '?' && c != '#') return false;
    if (!buffer_.empty()) {
      uint32_t port = 0;
      for (const char digit : buffer_) {
        // The check runs per digit, so port never exceeds 65535 before a multiply and cannot
        // overflow.
        port = port * 10 + static_cast<uint32_t>(digit - '0');
        if (port > 0xFFFF) return false;
      }
      if (url_.default_port() != port) url_.port = static_cast<uint16_t>(port);
      buffer_.clear();
    }
    state_ = State::kPathStart;
    --pointer_;
    return true;
  }

  bool file_state(int c) {
    // Every file URL has a host, "" unless file_host_state finds one.
    url_.host = "";
    if (c == '/' || c == '\\') {
      state_ = State::kFileSlash;
    } else {
      state_ = State::kPath;
      --pointer_;
    }
    return true;
  }

  bool file_slash_state(int c) {
    if (c == '/' || c == '\\') {
      state_ = State::kFileHost;
    } else {
      state_ = State::kPath;
      --pointer_;
    }
    return true;
  }

  bool file_host_state(int c) {
    if (c != kEof && c != '/' && c != '\\' && c != '?' && c != '#') {
      buffer_ += static_cast<char>(c);
      return true;
    }
    --pointer_;
    if (is_windows_drive_letter(buffer_)) {
      // "file://C:/x": the drive letter is the first path segment, not a
      // host; the buffer goes on to the path state as it is.
      state_ = State::kPath;
      return true;
    }
    if (!buffer_.empty()) {
      auto host = parse_host(buffer_, false);
      if (!host) return false;
      url_.host = *host == "localhost" ? "" : std::move(*host);
      buffer_.clear();
    }
    state_ = State::kPathStart;
    return true;
  }

  bool path_start_state(int c) {
    if (special()) {
      state_ = State::kPath;
      if (c != '/' && c != '\\') --pointer_;
    } else if (c == '?') {
      url_.query = "";
      state_ = State::kQuery;
    } else if (c == '#') {
      url_.fragment = "";
      state_ = State::kFragment;
    } else if (c != kEof) {
      state_ = State::kPath;
      if (c != '/') --pointer_;
    }
    return true;
  }

  bool path_state(int c) {
    const bool slash = is_slash(c);
    if (c != kEof && !slash && c != '?' && c != '#') {
      append_percent_encoded(buffer_, static_cast<unsigned char>(c), EncodeSet::kPath);
      return true;
    }
    if (is_double_dot_segment(buffer_)) {
      shorten_path();
      // With no slash following, ".." still leaves an empty last segment: "/a/b/.." becomes "/a/".
      if (!slash) path_.emplace_back();
    } else if (is_single_dot_segment(buffer_)) {
      if (!slash) path_.emplace_back();
    } else {
      // Only a first segment is rewritten: "file:C|" gets path "/C:".
      if (url_.scheme == "file" && path_.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
      path_.push_back(buffer_);
    }
    buffer_.clear();
    if (c == '?') {
      url_.query = "";
      state_ = State::kQuery;
    } else if (c == '#') {
      url_.fragment = "";
      state_ = State::kFragment;
    }
    return true;
  }

  // URL Standard, "shorten a URL's path": a file URL keeps its drive letter.
  void shorten_path() {
    if (url_.scheme == "file" && path_.size() == 1 && is_normalized_windows_drive_letter(path_[0])) return;
    if (!path_.empty()) path_.pop_back();
  }

  bool opaque_path_state(int c) {
    if (c == '?' || c == '#') {
      // Spaces ending an opaque path before "?" or "#" are dropped, as the
      // Web Platform Tests expect: without the query or fragment they would
      // be trailing spaces, which a reparse strips.
      while (opaque_path_.ends_with(' ')) opaque_path_.pop_back();
      if (c == '?') {
        url_.query = "";
        state_ = State::kQuery;
      } else {
        url_.fragment = "";
        state_ = State::kFragment;
      }
    } else if (c != kEof) {
      append_percent_encoded(opaque_path_, static_cast<unsigned char>(c), EncodeSet::kC0Control);
    }
    return true;
  }

  bool query_state(int c) {
    if (c == '#') {
      url_.fragment = "";
      state_ = State::kFragment;
    } else if (c != kEof) {
      // Special queries also encode "'".
      append_percent_encoded(*url_.query, static_cast<unsigned char>(c),
                             special() ? EncodeSet::kSpecialQuery : EncodeSet::kQuery);
    }
    return true;
  }

  bool fragment_state(int c) {
    // Characters are encoded one byte at a time; "#" inside a fragment is kept as it is.
    if (c != kEof) append_percent_encoded(*url_.fragment, static_cast<unsigned char>(c), EncodeSet::kFragment);
    return true;
  }

  std::string input_;
  // at() treats negative positions as EOF, so the index is signed.
  std::ptrdiff_t pointer_ = 0;
  State state_ = State::kSchemeStart;
  // Holds the piece being read; each state empties it when handing over, except the drive-letter
  // case of file_host_state, which passes it on to path_state.
  std::string buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  // Stays set across several "@"s, so a colon seen before an earlier "@" still marks the password.
  bool password_token_seen_ = false;
  Url url_;
  std::vector<std::string> path_;  // segments of a path that is not opaque
  // Moved into url_.path by run() when has_opaque_path is set.
  std::string opaque_path_;
};

}  // namespace

std::optional<Url> parse_url(std::string_view input) {
  // Checked before preprocessing, so any invalid sequence fails the whole parse.
  if (!is_valid_utf8(input)) return std::nullopt;
  return Parser(preprocess(input)).run();
}

}  // namespace velumora::url
