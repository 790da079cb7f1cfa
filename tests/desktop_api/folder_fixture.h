// A harness with one user folder registered through the real pick route
// (the scripted picker answers with the folder), and small helpers for the
// folder routes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/files.h"
#include "base/json.h"
#include "support/harness.h"
#include "support/temp_dir.h"

namespace velumora::test {

class FolderTest : public ::testing::Test {
 protected:
  void SetUp() override { id = pick(user.path()); }

  // Registers `folder` as the user would, answering the dialog as zenity does.
  std::string pick(const std::filesystem::path& folder) {
    h.pickers().answer_folder(folder.string() + "\n");
    const auto result = post("folders/pick", "");
    EXPECT_EQ(result.status, 200) << result.body;
    const auto reply = parse_json(result.body);
    if (!reply || !reply->contains("id")) return "";
    return (*reply)["id"].get<std::string>();
  }

  HttpResult post(const std::string& route, std::string body) {
    return h.request(HttpRequest{"POST", "/__desktop/" + route, {}, std::move(body)});
  }

  // Route with id and rel (rel given already percent-encoded).
  std::string target(const std::string& route, const std::string& rel, const std::string& extra = "") {
    return "/__desktop/" + route + "?id=" + id + "&rel=" + rel + extra;
  }

  HttpResult write(const std::string& rel, uint64_t off, bool last, std::string bytes) {
    return h.request(HttpRequest{"POST", target("folders/write", rel, "&off=" + std::to_string(off) + (last ? "&last=1" : "")),
                                 {}, std::move(bytes)});
  }

  static void put_file(const std::filesystem::path& path, const std::string& bytes = "x") {
    std::ofstream(path, std::ios::binary) << bytes;
  }

  static std::string content(const std::filesystem::path& path) {
    auto bytes = read_file(path);
    return bytes ? *bytes : "<missing>";
  }

  Harness h;
  TempDir user;
  std::string id;
};

}  // namespace velumora::test
