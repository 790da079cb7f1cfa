// Starting child processes: always with an argument vector, never through a
// shell, so no outside text can change what runs. Every child is reaped:
// either the caller waits for it, or a small background thread does.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace velumora {

struct ProcessOptions {
  std::optional<std::filesystem::path> working_dir;
  // Standard input, output and error: inherited unless set; a set stream is
  // connected to /dev/null.
  bool null_stdin = false;
  bool null_stdout = false;
  bool null_stderr = false;
};

// Starts argv[0] (a path, or a name looked up in PATH) with the arguments.
// Fails when the program cannot be started (missing, not executable).
Result<pid_t> start_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Whether a detached child still runs: true until the thread that reaps it
// has seen it end. Shared by that thread and whoever watches the child.
class ChildRun {
 public:
  bool running() const { return running_.load(); }
  void mark_ended() { running_.store(false); }

 private:
  std::atomic<bool> running_{true};
};

// Starts the program and reaps it in the background; does not wait. The
// answer tells while the child runs; callers that do not care drop it.
Result<std::shared_ptr<const ChildRun>> start_detached(const std::vector<std::string>& argv,
                                                       const ProcessOptions& options = {});

// Starts the program and waits for it; answers its exit status (128 + the
// signal number when a signal ended it).
Result<int> run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Runs the program with standard output captured (at most `limit` bytes are
// kept); answers the exit status and the output.
struct ProcessOutput {
  int status = 0;
  std::string output;
};
Result<ProcessOutput> run_process_capture(const std::vector<std::string>& argv, size_t limit = 1 << 20,
                                          const ProcessOptions& options = {});

}  // namespace velumora
