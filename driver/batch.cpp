/*
 * Runs many pairs side by side, each in a forked process that calls run_anaglyph with an argument
 * list built for it. run_batch first checks the options, sorts the files into pairs and makes the
 * folder, then loops: it fills the free places with new runs, polls their error pipes, and reaps
 * each run whose pipe has ended. The end of the pipe is what marks a run as finished, so drain
 * must have returned false before finished_well closes the pipe and waits for the process. Output
 * is held back until then and printed in one piece, with the progress line cleared first.
 */
#include "batch.h"

#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "corvane.h"
#include "pair_names.h"
#include "run.h"
#include "worker_pool.h"

namespace {

// A pair's run in a worker process, its standard error read through a pipe
// so that its lines and the progress line do not cross.
struct running_pair {
  pid_t pid = -1;
  int error_pipe = -1;
  std::string said;  // what it wrote on standard error so far
};

// What each pair's run is given: the options, but --batch's own and -o,
// one thread (the pairs share the cores), the output file, the inputs.
std::vector<std::string> arguments_for(const run_options& options, const named_pair& pair,
                                       const std::string& output, const char* program) {
  // Named for the pair, so that its reports say which one they are about.
  std::vector<std::string> args = {std::string(program) + ": " + pair.name};
  bool threads_given = false;
  for (const char* word : options.passed_on) {
    args.emplace_back(word);
    // Nine characters are compared, so --threads=4 matches as well, and the default of one thread
    // is then left out.
    if (std::strncmp(word, "--threads", 9) == 0) threads_given = true;
  }
  if (!threads_given) args.emplace_back("--threads=1");
  // The -- ends the options, so that a file name starting with a dash is still read as an operand.
  args.insert(args.end(), {"-o", output, "--", pair.left});
  if (!pair.right.empty()) args.push_back(pair.right);
  return args;
}

// The child: its standard error into the pipe, the run, its status.
[[noreturn]] void run_child(std::vector<std::string> args, int error_pipe) {
  ::dup2(error_pipe, STDERR_FILENO);
  ::close(error_pipe);
  // The pointers lead into the strings of args, which must stay alive and unchanged during the
  // run. The closing nullptr is what a program's argv ends with.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int status = run_anaglyph(static_cast<int>(args.size()), argv.data());
  // _exit does not flush stdio, so buffered output would be lost without this.
  std::fflush(nullptr);
  ::_exit(status);
}

running_pair start_pair(const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe(fds) != 0) pm_errorf("cannot make a pipe for a pair's run: %s", std::strerror(errno));
  // Text still in the stdio buffers would be copied into the child by fork and written twice.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) pm_errorf("cannot start a process for a pair: %s", std::strerror(errno));
  // Each side closes the end it does not use. The parent must drop its write end, and do so before
  // the next fork, or the pipe would stay open after the run and drain would never see its end.
  if (pid == 0) {
    ::close(fds[0]);
    run_child(args, fds[1]);
  }
  ::close(fds[1]);
  running_pair p;
  p.pid = pid;
  p.error_pipe = fds[0];
  return p;
}

// Reads what a pair's run wrote; false at the pipe's end. At most a few
// KiB are kept: a run reports in a line or two.
bool drain(running_pair* p) {
  char buffer[4096];
  const ssize_t n = ::read(p->error_pipe, buffer, sizeof buffer);
  // An interrupted read is no end: the pair stays in the list and is read again after the next
  // poll.
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n <= 0) return false;
  // The size is tested before the append, so up to 16383 + 4096 bytes can be held. Beyond that the
  // pipe is still read but the text dropped, since a full pipe would block the run.
  if (p->said.size() < 16384) p->said.append(buffer, static_cast<size_t>(n));
  return true;
}

// The run's status once its pipe has ended.
bool finished_well(running_pair* p) {
  ::close(p->error_pipe);
  int status = 0;
  while (::waitpid(p->pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A run ended by a signal has no exit status and counts as failed.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct progress {
  bool shown;  // standard error is a terminal
  bool line_up = false;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

void clear_line(progress* p) {
  if (p->line_up) std::fputs("\r\033[K", stderr);
  p->line_up = false;
}

void show(progress* p, size_t done, size_t total) {
  if (!p->shown) return;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - p->start).count();
  // With 10 of 30 pairs done in 5 seconds the rate is 2 a second, and the 20 left are put at 10
  // seconds.
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  char line[160];
  if (done > 0 && rate > 0)
    std::snprintf(line, sizeof line, "\r\033[K%zu/%zu pairs, %.1f a second, %.0f s left", done,
                  total, rate, static_cast<double>(total - done) / rate);
  else
    std::snprintf(line, sizeof line, "\r\033[K%zu/%zu pairs", done, total);
  std::fputs(line, stderr);
  std::fflush(stderr);
  p->line_up = true;
}

void make_folder(const char* dir) {
  struct stat info;
  // An existing folder is used as it is. mkdir makes only the last part of the path, so a missing
  // parent ends in the error below.
  if (::stat(dir, &info) == 0) {
    if (!S_ISDIR(info.st_mode)) pm_errorf("--output-dir=%s is not a folder", dir);
    return;
  }
  if (::mkdir(dir, 0777) != 0)
    pm_errorf("cannot make the folder %s: %s", dir, std::strerror(errno));
}

}  // namespace

int run_batch(const run_options& options, int, char** argv) {
  if (options.output_dir == nullptr)
    pm_errorf("--batch writes each anaglyph into a folder: give --output-dir=DIR");
  if (options.output_path != nullptr)
    pm_errorf("--batch names each output itself: give --output-dir=DIR, not -o");
  if (options.measure || options.evaluate_path != nullptr || options.frames)
    pm_errorf("--batch makes pictures: --measure, --evaluate and --frames are for one run");
  if (options.all_operands.empty()) pm_errorf("--batch needs the files of the pairs");
  const output_kind kind = options.output_format_given ? options.output : output_kind::jpeg;

  std::vector<std::string> files(options.all_operands.begin(), options.all_operands.end());
  for (const std::string& file : files)
    if (file == "-") pm_errorf("--batch reads files: standard input cannot be one of them");
  std::vector<bool> single(files.size());
  // Marks the files that hold both views by themselves. With a layout other than two files that is
  // all of them, and none is examined.
  for (size_t i = 0; i < files.size(); ++i)
    single[i] = options.layout != pair_layout::two_files || pm_ismpofile(files[i].c_str());
  std::vector<named_pair> pairs;
  std::vector<std::string> alone;
  // The check that follows compares neighbours only, so it counts on pairs of equal name standing
  // next to each other in the list.
  pair_by_names(files, single, &pairs, &alone);
  // Two pairs of one name would overwrite each other.
  for (size_t i = 1; i < pairs.size(); ++i)
    if (pairs[i].name == pairs[i - 1].name)
      pm_errorf("%s and %s would both be written as %s/%s%s: rename one", pairs[i - 1].left.c_str(),
                pairs[i].left.c_str(), options.output_dir, pairs[i].name.c_str(),
                output_extension(kind));
  make_folder(options.output_dir);

  size_t failed = 0;
  progress shown{::isatty(STDERR_FILENO) == 1};
  for (const std::string& file : alone) {
    pm_messagef(
        "%s: no other view found for it (name pairs NAME_L and NAME_R, NAME-left and "
        "NAME-right, or NAMEl and NAMEr)",
        file.c_str());
    // A file without its partner makes the batch return 1 but does not keep the other pairs from
    // running.
    ++failed;
  }
  const int jobs = options.jobs > 0 ? options.jobs : available_cores();
  std::vector<running_pair> running;
  size_t next = 0, done = 0;
  while (done < pairs.size()) {
    while (next < pairs.size() && running.size() < static_cast<size_t>(jobs)) {
      const std::string output =
          std::string(options.output_dir) + "/" + pairs[next].name + output_extension(kind);
      std::vector<std::string> args = arguments_for(options, pairs[next], output, argv[0]);
      // Goes in behind the first element, which stands for the program's name.
      if (!options.output_format_given) args.insert(args.begin() + 1, "--output-format=jpeg");
      running.push_back(start_pair(args));
      ++next;
    }
    // Built anew each round in the order of running, so that waiting[i] belongs to running[i].
    std::vector<pollfd> waiting;
    for (const running_pair& p : running) waiting.push_back({p.error_pipe, POLLIN, 0});
    // The timeout of 250 ms lets the progress line be renewed while no run says anything. After
    // EINTR the revents are still 0, and the loop below passes over every pair.
    if (::poll(waiting.data(), waiting.size(), 250) < 0 && errno != EINTR)
      pm_errorf("cannot wait for the pairs' runs: %s", std::strerror(errno));
    // Goes backwards because erase moves the later elements down: the indices still to be visited
    // keep matching those in waiting.
    for (size_t i = running.size(); i-- > 0;) {
      if (waiting[i].revents == 0) continue;
      if (drain(&running[i])) continue;
      const bool well = finished_well(&running[i]);
      clear_line(&shown);
      if (!running[i].said.empty()) std::fputs(running[i].said.c_str(), stderr);
      if (!well) {
        ++failed;
        if (running[i].said.empty()) pm_messagef("a pair's run ended without a word");
      }
      running.erase(running.begin() + static_cast<long>(i));
      // Counts runs that ended, well or not; the outer loop finishes when it reaches the number of
      // pairs.
      ++done;
    }
    show(&shown, done, pairs.size());
  }
  clear_line(&shown);
  // Files without a partner are in failed, so they have to be in the total too.
  const size_t total = pairs.size() + alone.size();
  if (failed > 0) {
    pm_messagef("%zu of %zu pairs failed; the others are in %s", failed, total, options.output_dir);
    return 1;
  }
  if (shown.shown) pm_messagef("%zu pairs written to %s", total, options.output_dir);
  return 0;
}
