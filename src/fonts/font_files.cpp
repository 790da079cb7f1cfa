/*
 * Walks font folders depth first with an explicit stack. Each folder's entries are listed in byte
 * order of their names; files with a font extension are kept, and subfolders are pushed reversed
 * so that they pop in name order. One FolderWalk serves every root of a call, so its sets drop a
 * real folder or file reached again from a later root.
 */
#include "fonts/font_files.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <system_error>

namespace velumora::fonts {
namespace {

namespace fs = std::filesystem;

// Matched exactly against path::extension, so an extension counts only when written as listed, all
// lower or all upper case.
constexpr std::string_view kFontExtensions[] = {".ttf", ".ttc", ".otf", ".otc", ".TTF", ".TTC", ".OTF", ".OTC"};

// The entries of one folder in byte order of their names; empty when the
// folder cannot be listed. An entry that fails mid-listing ends the list.
std::vector<fs::directory_entry> sorted_entries(const fs::path& folder) {
  std::vector<fs::directory_entry> entries;
  std::error_code ec;
  fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  // The error code ends the loop: a failed open gives no entries, and a failing increment stops
  // the listing with what was gathered so far.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) entries.push_back(*it);
  std::sort(entries.begin(), entries.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
    return a.path().filename().native() < b.path().filename().native();
  });
  return entries;
}

class FolderWalk {
 public:
  void walk(const fs::path& root) {
    std::vector<fs::path> pending{root};
    while (!pending.empty()) {
      const fs::path folder = std::move(pending.back());
      pending.pop_back();
      // Taking each real folder once keeps link loops and nested roots finite.
      std::error_code ec;
      const fs::path real = fs::canonical(folder, ec);
      // A folder whose canonical path cannot be resolved (missing, or a broken link) is skipped.
      if (ec || !seen_folders_.insert(real).second) continue;
      std::vector<fs::path> subfolders;
      for (const fs::directory_entry& entry : sorted_entries(folder)) {
        const fs::file_status status = entry.status(ec);  // follows links
        if (ec) continue;
        if (fs::is_directory(status)) {
          subfolders.push_back(entry.path());
        } else if (fs::is_regular_file(status) && has_font_extension(entry.path())) {
          add_file(entry.path());
        }
      }
      // Subfolders a, b, c are pushed as c, b, a, so a pops next and is walked completely before
      // b, which keeps the name order.
      pending.insert(pending.end(), subfolders.rbegin(), subfolders.rend());
    }
  }

  std::vector<fs::path> take_files() { return std::move(files_); }

 private:
  void add_file(const fs::path& file) {
    std::error_code ec;
    const fs::path real = fs::canonical(file, ec);
    // The path as first reached is kept, not its canonical form; a file whose canonical path fails
    // is dropped.
    if (!ec && seen_files_.insert(real).second) files_.push_back(file);
  }

  std::set<fs::path> seen_folders_;
  std::set<fs::path> seen_files_;
  std::vector<fs::path> files_;
};

}  // namespace

std::vector<fs::path> font_files_in(const std::vector<fs::path>& folders) {
  FolderWalk walk;
  for (const fs::path& folder : folders) walk.walk(folder);
  return walk.take_files();
}

bool has_font_extension(const fs::path& file) {
  const std::string extension = file.extension().string();
  return std::find(std::begin(kFontExtensions), std::end(kFontExtensions), extension) != std::end(kFontExtensions);
}

}  // namespace velumora::fonts
