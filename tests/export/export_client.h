// The export ops as the web application calls them, through the real
// server with the session cookie.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/json.h"
#include "support/fake_job_files.h"
#include "support/harness.h"

namespace velumora::test {

class ExportClient {
 public:
  explicit ExportClient(Harness& h) : h_(h) {}

  HttpResult post(const std::string& op, const std::string& query = "", std::optional<std::string> body = std::nullopt,
                  std::vector<std::string> headers = {}) {
    const std::string target = "/__desktop/export/" + op + (query.empty() ? "" : "?" + query);
    return h_.request(HttpRequest{"POST", target, std::move(headers), std::move(body)});
  }

  // The new job's id; "" (with a test failure) when the open was refused.
  std::string open(const std::string& body = R"({"kind":"file"})") {
    const auto result = post("open", "", body);
    EXPECT_EQ(result.status, 200) << result.body;
    const auto reply = parse_json(result.body);
    if (!reply || !reply->contains("job")) return "";
    return (*reply)["job"].get<std::string>();
  }

  HttpResult append(const std::string& job, uint64_t seq, std::string bytes) {
    return post("append", "job=" + job + "&seq=" + std::to_string(seq), std::move(bytes));
  }
  HttpResult patch(const std::string& job, uint64_t offset, std::string bytes) {
    return post("patch", "job=" + job + "&offset=" + std::to_string(offset), std::move(bytes));
  }
  HttpResult copy(const std::string& job, uint64_t seq, const std::string& from) {
    return post("copy", "job=" + job + "&seq=" + std::to_string(seq) + "&from=" + from);
  }
  HttpResult finish(const std::string& job) { return post("finish", "job=" + job); }
  HttpResult abort(const std::string& job) { return post("abort", "job=" + job); }
  HttpResult read(const std::string& job) { return h_.get("/__desktop/export/read?job=" + job); }

  // A finished file job holding `content`; its id.
  std::string finished_job(const std::string& content) {
    const std::string job = open();
    EXPECT_EQ(append(job, 0, content).status, 200);
    EXPECT_EQ(finish(job).status, 200);
    return job;
  }

  // The job's file in export-tmp, as it stands on disk.
  std::filesystem::path temp_file(const std::string& job) const {
    return h_.data_dir() / "export-tmp" / (job + ".tmp");
  }

 private:
  Harness& h_;
};

inline constexpr const char* kOk = R"({"ok":true})";

// A running program whose jobs write through a fake that fails on demand.
struct FailingFilesSetup {
  FailingFilesSetup() { h.state().api.exports.files = &files; }

  FailingJobFiles files;  // declared first: outlives the jobs, which close their files with it
  Harness h;
  ExportClient client{h};
};

}  // namespace velumora::test
