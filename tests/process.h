// Running a program of the project as a real process, for tests of what it
// prints and how it exits.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

struct process_result {
  int exit_status = -1;  // -1 when the process ended by a signal
  int signal = 0;
  bool timed_out = false;   // killed after process_options::timeout_seconds
  long peak_memory_kb = 0;  // the most it held at once (its rusage's maximum resident size)
  std::string out;
  std::string err;
};

struct process_options {
  std::string stdin_path = "/dev/null";
  std::string stdout_path;          // empty: capture standard output
  bool close_stdout_early = false;  // stdout is a pipe that no one reads
  bool close_stdin = false;         // start with descriptor 0 closed
  bool close_stdout = false;        // start with descriptor 1 closed
  // Standard input through a pipe instead: these bytes, piece bytes at a
  // time with a pause after each, as a slow producer gives them.
  bool stdin_through_pipe = false;
  std::string stdin_data;
  size_t stdin_piece = 4096;
  int stdin_pause_ms = 0;
  // Standard output through a pipe, read piece bytes at a time with a pause
  // after each, as a slow consumer takes them.
  bool stdout_through_pipe = false;
  size_t stdout_piece = 65536;
  int stdout_pause_ms = 0;
  bool nonblocking_pipes = false;  // the child's ends of those pipes are O_NONBLOCK
  bool stdout_terminal = false;    // standard output is a pseudo-terminal, read into out
  int signal_after_ms = 0;         // then signal_number is sent; 0: never
  int signal_number = 15;          // SIGTERM
  long memory_limit_mb = 0;        // address-space limit (prlimit); 0: none
  long file_size_limit = 0;        // bytes a file may grow to (prlimit --fsize); 0: none
  int open_files_limit = 0;        // descriptors (prlimit --nofile); 0: none
  int cpu_seconds_limit = 0;       // processor time, then SIGXCPU (prlimit --cpu); 0: none
  int user_id = -1;                // run as this user and group (setpriv); -1: as this one
  bool stdout_read_write = false;  // stdout_path opened as the shell's 1<> does: not emptied
  int timeout_seconds = 120;       // then the process is killed: a hang
};

// Runs program with args (argv[0] is program itself) and waits for it.
process_result run_process(const std::string& program, const std::vector<std::string>& args,
                           const process_options& options = {});

// A fresh directory for one test's files, removed with everything in it.
class scratch_dir {
 public:
  scratch_dir();
  ~scratch_dir();
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  // Writes bytes to a file in the directory and returns its path.
  std::string write(const std::string& name, const std::string& bytes) const;

 private:
  std::string dir_;
};

std::string read_file(const std::string& path);

// The names in a folder, sorted: to see what a run left there.
std::vector<std::string> names_in(const std::string& folder);

// A named pipe that a thread fills with data once a reader opens it, as a
// shell's process substitution <(...) does.
class fifo_feed {
 public:
  fifo_feed(const std::string& path, std::string data);
  ~fifo_feed();
  fifo_feed(const fifo_feed&) = delete;
  fifo_feed& operator=(const fifo_feed&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string data_;
  std::atomic<bool> finished_{false};
  std::thread writer_;
};
