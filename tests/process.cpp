/*
 * Starts a program with chosen input, output, user and limits, waits for it, and reports how it
 * ended and what it wrote. run_process collects its redirections first, spawns the child, closes
 * its own copies of the child's pipe ends, and only then feeds and drains the pipes on threads
 * while it polls for the exit. Output not taken through a pipe or terminal is captured in a
 * scratch folder and read once the child has ended. Feeding input, here or through a named pipe,
 * sets SIGPIPE to ignored for the whole test process, while spawned children start with its
 * default.
 */
#include "process.h"

#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

std::string read_file(const std::string& path) {
  // A file that cannot be opened yields an empty string, not an error, so callers that care must
  // check for it another way.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no set order; sorting lets a test compare the names with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

scratch_dir::scratch_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "anaglyph-test-XXXXXX").string();
  // mkdtemp replaces the X's in the string itself, so after the call pattern holds the name of the
  // folder made.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
}

scratch_dir::~scratch_dir() {
  // The overload with an error code keeps a failed removal from throwing out of a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::string scratch_dir::write(const std::string& name, const std::string& bytes) const {
  std::string file = path(name);
  // The temporary stream is closed at the end of the statement, so the bytes have been handed to
  // the system before the path is returned.
  std::ofstream(file, std::ios::binary) << bytes;
  return file;
}

namespace {

// Takes over fd and closes it at the end, which is how the reader learns that the input is over. A
// write may take fewer bytes than offered, so done advances by what was taken.
void write_slowly(int fd, const std::string& data, size_t piece, int pause_ms) {
  for (size_t done = 0; done < data.size();) {
    ssize_t n = ::write(fd, data.data() + done, std::min(piece, data.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the reader went away
    done += static_cast<size_t>(n);
    if (pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
  }
  ::close(fd);
}

void read_slowly(int fd, std::string* out, size_t piece, int pause_ms) {
  std::vector<char> buffer(piece);
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    // End of file and errors both end the reading. On Linux a terminal's master end reports an
    // error once the child's side is closed, so that too is a normal end.
    if (n <= 0) break;
    out->append(buffer.data(), static_cast<size_t>(n));
    if (pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
  }
  ::close(fd);
}

// With allocator_may_return_null, AddressSanitizer notes each refused
// allocation on standard error before the program gets its null pointer;
// that note is the sanitizer's, not the program's, and is left out.
std::string without_allocation_warnings(const std::string& err) {
  std::string kept;
  size_t start = 0;
  while (start < err.size()) {
    size_t end = err.find('\n', start);
    end = end == std::string::npos ? err.size() : end + 1;
    const std::string line = err.substr(start, end - start);
    if (!(line.rfind("==", 0) == 0 &&
          line.find("WARNING: AddressSanitizer failed to allocate") != std::string::npos))
      kept += line;
    start = end;
  }
  return kept;
}

void make_pipe(int fds[2]) {
  // Close-on-exec keeps the child from inheriting the ends it should not have: holding the write
  // end of its own input pipe, it would never see end of file. The copies made by dup2 in the
  // child do not carry the flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

process_result run_process(const std::string& program, const std::vector<std::string>& args,
                           const process_options& options) {
  scratch_dir capture;
  const std::string out_path =
      options.stdout_path.empty() ? capture.path("stdout") : options.stdout_path;
  const std::string err_path = capture.path("stderr");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int in_pipe[2] = {-1, -1};
  if (options.close_stdin) {
    posix_spawn_file_actions_addclose(&actions, 0);
  } else if (options.stdin_through_pipe) {
    make_pipe(in_pipe);
    // Only the child's end is made non-blocking. The two ends of a pipe have separate status
    // flags, so the feeding thread still blocks as usual.
    if (options.nonblocking_pipes) set_nonblocking(in_pipe[0]);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, options.stdin_path.c_str(), O_RDONLY, 0);
  }
  int pipe_fds[2] = {-1, -1};
  int out_pipe[2] = {-1, -1};
  if (options.stdout_terminal) {
    // The terminal's master end is read as a pipe's would be.
    if (::openpty(&out_pipe[0], &out_pipe[1], nullptr, nullptr, nullptr) != 0)
      throw std::runtime_error("openpty failed");
    ::fcntl(out_pipe[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(out_pipe[1], F_SETFD, FD_CLOEXEC);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  } else if (options.close_stdout) {
    posix_spawn_file_actions_addclose(&actions, 1);
  } else if (options.close_stdout_early) {
    make_pipe(pipe_fds);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  } else if (options.stdout_through_pipe) {
    make_pipe(out_pipe);
    if (options.nonblocking_pipes) set_nonblocking(out_pipe[1]);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  } else if (options.stdout_read_write) {
    // Without O_TRUNC, a file already at stdout_path keeps its contents until the child writes
    // over them.
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_RDWR | O_CREAT, 0644);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
  }
  // Standard error goes to a file in every case, so a child that writes a lot there cannot stall
  // on a full pipe.
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);

  // The child starts with SIGPIPE at its default, whatever this process has.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t default_signals;
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &default_signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> words;
  // Another user may not reach the program where it was built (a checkout
  // in /root): it runs a copy in a folder anyone may read.
  scratch_dir program_copy;
  std::string path = program;
  if (options.user_id >= 0) {
    const std::string id = std::to_string(options.user_id);
    // The command line is built from the outside in: setpriv changes the user, prlimit sets the
    // limits, and the program comes last. Each wrapper replaces itself with the next, so the pid
    // waited for and signalled below ends up as the program's own.
    words = {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"};
    path = program_copy.path(std::filesystem::path(program).filename());
    std::filesystem::copy_file(program, path);
    ::chmod(program_copy.path("").c_str(), 0755);
    ::chmod(path.c_str(), 0755);
  }
  std::vector<std::string> limits;
  // The shift by 20 turns megabytes into bytes: 64 becomes 67108864.
  if (options.memory_limit_mb > 0)
    limits.push_back("--as=" + std::to_string(options.memory_limit_mb << 20));
  if (options.file_size_limit > 0)
    limits.push_back("--fsize=" + std::to_string(options.file_size_limit));
  if (options.open_files_limit > 0)
    limits.push_back("--nofile=" + std::to_string(options.open_files_limit));
  if (options.cpu_seconds_limit > 0)
    limits.push_back("--cpu=" + std::to_string(options.cpu_seconds_limit));
  if (!limits.empty()) {
    words.push_back("/usr/bin/prlimit");
    words.insert(words.end(), limits.begin(), limits.end());
    words.push_back("--");
  }
  words.push_back(path);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of words, so words must not change between here and the spawn.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  pid_t pid;
  int rc = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) throw std::runtime_error("cannot start " + program);

  // Each pipe's child end belongs to the child alone now.
  for (int fd : {in_pipe[0], pipe_fds[1], out_pipe[1]})
    if (fd >= 0) ::close(fd);
  // With its only reader gone, the child's next write to standard output raises SIGPIPE, or fails
  // with EPIPE if the child ignores that signal.
  if (options.close_stdout_early) ::close(pipe_fds[0]);  // nobody will read
  process_result result;
  std::thread feeder, drainer;
  if (in_pipe[1] >= 0) {
    ::signal(SIGPIPE, SIG_IGN);  // a child that stops reading must not end the test
    // The thread gets its own copies of the data and settings. The drainer instead writes straight
    // into result.out, which must not be touched until it has been joined.
    feeder = std::thread(write_slowly, in_pipe[1], options.stdin_data, options.stdin_piece,
                         options.stdin_pause_ms);
  }
  if (out_pipe[0] >= 0)
    drainer = std::thread(read_slowly, out_pipe[0], &result.out, options.stdout_piece,
                          options.stdout_pause_ms);

  int status = 0;
  const auto started = std::chrono::steady_clock::now();
  const auto deadline = started + std::chrono::seconds(options.timeout_seconds);
  bool signalled = false;
  for (;;) {
    rusage usage{};
    // Polling without blocking leaves the loop free to send the delayed signal and enforce the
    // deadline. wait4 also gives this child's own peak memory, which Linux counts in kilobytes.
    pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) {
      result.peak_memory_kb = usage.ru_maxrss;
      break;
    }
    if (done < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
    if (options.signal_after_ms > 0 && !signalled &&
        std::chrono::steady_clock::now() - started >
            std::chrono::milliseconds(options.signal_after_ms)) {
      signalled = true;
      ::kill(pid, options.signal_number);
    }
    // The loop goes on after the kill until the child has been reaped, so a run that timed out
    // normally carries both timed_out and SIGKILL as its signal.
    if (std::chrono::steady_clock::now() > deadline && !result.timed_out) {
      result.timed_out = true;
      ::kill(pid, SIGKILL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The child has ended, so a feeder still writing gets an error and stops, and the drainer reads
  // what is left in the pipe up to its end.
  if (feeder.joinable()) feeder.join();
  if (drainer.joinable()) drainer.join();
  if (WIFEXITED(status)) {
    result.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  // Piped and terminal output is already in result.out. With a stdout_path of the caller's, out
  // stays empty and the file is left for the caller to read.
  if (options.stdout_path.empty() && !options.close_stdout_early && !options.close_stdout &&
      !options.stdout_through_pipe && !options.stdout_terminal)
    result.out = read_file(out_path);
  result.err = without_allocation_warnings(read_file(err_path));
  return result;
}

fifo_feed::fifo_feed(const std::string& path, std::string data)
    : path_(path), data_(std::move(data)) {
  if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
  ::signal(SIGPIPE, SIG_IGN);  // a reader that stops early must not end the test
  // Opening a named pipe for writing blocks until someone opens it for reading, so it is done on a
  // thread and the constructor returns at once. The path and data are members and stay alive until
  // the destructor has joined the thread.
  writer_ = std::thread([this] {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) write_slowly(fd, data_, 65536, 0);
    finished_ = true;
  });
}

fifo_feed::~fifo_feed() {
  // A writer still waiting for its reader is let go by readers that leave.
  while (!finished_) {
    // A non-blocking open for reading succeeds without a writer and releases one stuck in its own
    // open; closing it again makes a pending write fail. The loop repeats because the writer may
    // not have reached its open yet.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (fd >= 0) ::close(fd);
  }
  // The join comes before the members the thread uses are destroyed, and the name is removed last
  // because the loop above opens the pipe by it.
  writer_.join();
  ::unlink(path_.c_str());
}
