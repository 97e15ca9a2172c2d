// A program started by an end-to-end test. Its standard input comes from a
// file (/dev/null by default, so a prompt meets the end of its input) and its
// standard output and error go to a file, so a chatty program never blocks on
// a full pipe and the test can look for text in what it wrote so far. The
// destructor kills and reaps a process still running.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestTime.h"

class TestProcess {
 public:
  TestProcess(const std::string& program, const std::vector<std::string>& args,
              const std::string& outputFile, const std::string& inputFile = "/dev/null")
      : output_(outputFile) {
    std::vector<std::string> copies = args;
    std::string prog = program;
    std::vector<char*> argv{prog.data()};
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      int in = ::open(inputFile.c_str(), O_RDONLY);
      int out = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || out < 0) ::_exit(126);
      ::dup2(in, STDIN_FILENO);
      ::dup2(out, STDOUT_FILENO);
      ::dup2(out, STDERR_FILENO);
      ::execv(prog.c_str(), argv.data());
      ::_exit(127);
    }
  }
  ~TestProcess() {
    if (running()) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  TestProcess(const TestProcess&) = delete;
  TestProcess& operator=(const TestProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0 && !exitCode_; }

  // What the process wrote so far.
  std::string output() const {
    std::ifstream in(output_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Waits until the output holds text; false when the (scaled) time-out
  // passes first.
  bool waitForOutput(const std::string& text,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    const auto deadline = std::chrono::steady_clock::now() + test_time::Scaled(timeout);
    while (output().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // Waits for the end: the exit code, 128 + the signal's number when a signal
  // ended it, or nothing when the (scaled) time-out passes first.
  std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    if (exitCode_) return exitCode_;
    const auto deadline = std::chrono::steady_clock::now() + test_time::Scaled(timeout);
    while (true) {
      int status = 0;
      pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return exitCode_;
      }
      if (done < 0 || std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  void signal(int sig) const {
    if (running()) ::kill(pid_, sig);
  }

 private:
  std::string output_;
  pid_t pid_ = -1;
  std::optional<int> exitCode_;
};
