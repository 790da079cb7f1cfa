// The open-with applications the user added: one entry each, kept in
// photo-apps.json. Empty until the open-with list is loaded at start-up.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace velumora::photos {

// The field order is the member order of photo-apps.json.
struct AppEntry {
  std::string id;    // "a_" and 16 lower-case hex digits
  std::string name;  // display name
  std::string path;  // absolute path of the application, as UTF-8
};

struct AppList {
  std::filesystem::path file;  // data folder / "photo-apps.json"; fixed after start-up
  std::mutex mutex;            // guards `entries`; never held with the index's mutex
  std::vector<AppEntry> entries;
};

}  // namespace velumora::photos
