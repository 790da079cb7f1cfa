// The program started in process with a chosen photos.json, a user folder
// for originals, and helpers for the photo routes.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/files.h"
#include "base/json.h"
#include "photos/index_reader.h"
#include "photos/index_writer.h"
#include "photos/record.h"
#include "support/harness.h"
#include "support/temp_dir.h"

namespace velumora::test {

class PhotoTest : public ::testing::Test {
 protected:
  // Starts the program with `records` in photos.json (none: no file).
  void start(const std::optional<photos::RecordMap>& records = photos::RecordMap{}, HarnessOptions options = {}) {
    auto prepare = options.prepare;
    options.prepare = [&, prepare](const std::filesystem::path& data_dir) {
      if (records) std::ofstream(data_dir / "photos.json", std::ios::binary) << photos::index_text(*records);
      if (prepare) prepare(data_dir);
    };
    h = std::make_unique<Harness>(std::move(options));
  }

  HttpResult post(const std::string& op, std::string body, std::vector<std::string> headers = {}) {
    return h->request(HttpRequest{"POST", "/__desktop/photos/" + op, std::move(headers), std::move(body)});
  }
  HttpResult get(const std::string& op) { return h->get("/__desktop/photos/" + op); }

  // photos.json as the program last wrote it.
  photos::RecordMap saved_index() const {
    auto text = read_file(h->data_dir() / "photos.json");
    if (!text) return {};
    return photos::parse_index_text(*text).value_or(photos::RecordMap{});
  }

  static void put_file(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }

  // The file's modification time in milliseconds.
  static int64_t mtime_of(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return photos::mtime_millis(st.st_mtim);
  }

  // Sets the file's modification time, in milliseconds since 1970.
  static void set_mtime(const std::filesystem::path& path, int64_t millis) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {millis / 1000, (millis % 1000) * 1000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  // A linked original in the user folder: its record under its content's id.
  std::pair<std::string, photos::Record> link_record(const std::string& name, const std::string& bytes) {
    const auto path = user / name;
    put_file(path, bytes);
    return {*photos::photo_id_of_file(path), photos::Record{path.string(), false, name, bytes.size(), mtime_of(path)}};
  }

  TempDir user;
  std::unique_ptr<Harness> h;
};

}  // namespace velumora::test
