// Starting child processes: always with an argument vector, never through a
// shell, so no outside text can change what runs. Every child is reaped:
// either the caller waits for it, or a small background thread does.
#pragma once

#include <sys/types.h>

#include <filesystem>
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

// Starts the program and reaps it in the background; does not wait.
Result<void> start_detached(const std::vector<std::string>& argv, const ProcessOptions& options = {});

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
