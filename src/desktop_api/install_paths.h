// How the installer compares and vets folders. Windows folders compare
// without regard to case or separator style, so two folders are compared in
// their "comparison form"; a folder is only removed when it sits exactly
// where the program puts it. Pure functions apart from `same_path`, which
// asks the file system; callable from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velumora::desktop_api {

// The comparison form: the path as UTF-8 text (invalid bytes become U+FFFD),
// every "/" turned into "\", trailing "\" removed, then lower-cased by the
// full Unicode mapping of the root locale (so "İ" becomes "i̇", two
// characters).
std::string to_windows_path(const std::filesystem::path& path);

// True when both paths resolve (symbolic links followed, made absolute) to
// the same path; false when either cannot be resolved, e.g. is missing.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// True only when `folder` and `parent` are non-empty absolute paths without
// "." or ".." components, `folder` has a parent and a last component, that
// parent equals `parent` in comparison form, and, when `name` is given, the
// last component equals it exactly (case-sensitive). A trailing separator
// on `folder` is ignored. Purely lexical: symbolic links are not looked at.
bool is_removable_folder(const std::filesystem::path& folder, const std::filesystem::path& parent,
                         std::optional<std::string_view> name);

}  // namespace velumora::desktop_api
