#include "batch.h"

#include <poll.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "corvane_cli.h"
#include "file_clash.h"
#include "film.h"
#include "output_names.h"
#include "pair_names.h"
#include "pair_run.h"
#include "worker_pool.h"

namespace {

// A pair's run in a worker process, its standard error read through a pipe
// so that its lines and the progress line do not cross.
struct running_pair {
  pid_t pid = -1;
  int error_pipe = -1;
  int result_pipe = -1;  // what its run found out, as a run_result
  std::string name;      // the pair's, for reports
  std::string output;    // the file it writes
  std::string said;      // what it wrote on standard error so far
};

// The signals that stop a batch (those that end any run): they are taken
// from a descriptor in the batch's own loop, handed on to every pair's run,
// and then end the batch as they would have.
sigset_t stopping_set() {
  sigset_t set;
  pm_endingsignals(&set);
  return set;
}

// What each pair's run is given: the batch's options, but its output file,
// its inputs, one thread (the pairs share the cores) unless --threads says
// otherwise, and JPEG unless --output-format says otherwise; its depth
// left to the batch's summary.
run_options options_for(const run_options& batch, const named_pair& pair, const std::string& output,
                        output_kind kind) {
  run_options o = batch;
  o.batch = false;
  o.depth_to_result = true;
  o.output_path = output.c_str();
  o.output = kind;
  o.operands[0] = o.inputs[0] = pair.left.c_str();
  o.operands[1] = o.inputs[1] = pair.right.empty() ? nullptr : pair.right.c_str();
  o.operand_count = pair.right.empty() ? 1 : 2;
  o.all_operands.clear();
  return o;
}

// The child: its standard error into the pipe, the signals as the batch
// found them, none of the batch's own descriptors; its reports named for
// the pair, so that they say which one they are about; the run, and what it
// found out into the result pipe; its status. Each pair runs in a process
// of its own for isolation: a codec (libjpeg, libheif and its decoders)
// that crashes or runs out of memory on one damaged file, or a file size or
// CPU limit it meets, ends that pair alone, and the batch names it.
[[noreturn]] void run_child(const run_options& options, const std::string& name, int error_pipe,
                            int result_pipe, const std::vector<int>& batch_descriptors,
                            const sigset_t& mask) {
  ::dup2(error_pipe, STDERR_FILENO);
  ::close(error_pipe);
  for (int fd : batch_descriptors) ::close(fd);
  ::sigprocmask(SIG_SETMASK, &mask, nullptr);
  const std::string program = std::string(pm_programname()) + ": " + name;
  pm_setprogramname(program.c_str());
  pm_context* ctx = pm_clicontext();
  pm_setthreads(ctx, options.threads > 0 ? options.threads : 1);
  // A pair of its own (an MPO, a JPS) is read as its content says.
  run_options own = options;
  if (own.layout == pair_layout::two_files && own.inputs[1] == nullptr)
    own.layout = stereo_layout_of(ctx, own.inputs[0]);
  pair_source source;
  source.layout = own.layout;
  source.names[0] = own.inputs[0];
  source.names[1] = own.inputs[1];
  run_result result;
  const pm_status status = run_pair(ctx, own, source, nullptr, &result);
  // What the parent wants of the result: the depth, a number.
  ::write(result_pipe, &result.too_deep, sizeof result.too_deep);
  ::close(result_pipe);
  pm_check(status);
  std::fflush(nullptr);
  ::_exit(0);
}

// Starts a pair's run; false, with errno set, where the system has no
// descriptor or process to spare just now (EMFILE, ENFILE, EAGAIN).
bool start_pair(const run_options& options, const std::string& name,
                const std::vector<int>& batch_descriptors, const sigset_t& mask, running_pair* p) {
  int errors[2], results[2];
  if (::pipe(errors) != 0) {
    if (errno == EMFILE || errno == ENFILE) return false;
    pm_errorf("cannot make a pipe for a pair's run: %s", std::strerror(errno));
  }
  if (::pipe(results) != 0) {
    const int error = errno;
    ::close(errors[0]);
    ::close(errors[1]);
    errno = error;
    if (error == EMFILE || error == ENFILE) return false;
    pm_errorf("cannot make a pipe for a pair's run: %s", std::strerror(error));
  }
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int error = errno;
    for (int fd : {errors[0], errors[1], results[0], results[1]}) ::close(fd);
    errno = error;
    if (error == EAGAIN || error == ENOMEM) return false;
    pm_errorf("cannot start a process for a pair: %s", std::strerror(error));
  }
  if (pid == 0) {
    ::close(errors[0]);
    ::close(results[0]);
    run_child(options, name, errors[1], results[1], batch_descriptors, mask);
  }
  ::close(errors[1]);
  ::close(results[1]);
  p->pid = pid;
  p->error_pipe = errors[0];
  p->result_pipe = results[0];
  return true;
}

// How many pairs may run at once within the open-file limit: the batch
// holds two descriptors for each, beside its own few.
size_t jobs_within_file_limit(size_t jobs) {
  constexpr size_t batch_own_descriptors = 8;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return jobs;
  const size_t room = limit.rlim_cur > batch_own_descriptors
                          ? (static_cast<size_t>(limit.rlim_cur) - batch_own_descriptors) / 2
                          : 1;
  return std::max<size_t>(1, std::min(jobs, room));
}

// Reads what a pair's run wrote; false at the pipe's end. At most a few
// KiB are kept: a run reports in a line or two.
bool drain(running_pair* p) {
  char buffer[4096];
  const ssize_t n = ::read(p->error_pipe, buffer, sizeof buffer);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n <= 0) return false;
  if (p->said.size() < 16384) p->said.append(buffer, static_cast<size_t>(n));
  return true;
}

// How a pair's run ended, once its pipe has: well, with its own report,
// or by a signal it could not catch, which leaves its temporary file (it is
// removed here) and has said nothing.
struct pair_end {
  bool well;
  int signal;  // 0: it exited
};

pair_end wait_for(running_pair* p, run_result* result) {
  ::close(p->error_pipe);
  int status = 0;
  while (::waitpid(p->pid, &status, 0) < 0 && errno == EINTR) {
  }
  // What the run wrote of its result is in the pipe by now.
  double too_deep = -1;
  if (result != nullptr &&
      ::read(p->result_pipe, &too_deep, sizeof too_deep) == static_cast<ssize_t>(sizeof too_deep))
    result->too_deep = too_deep;
  ::close(p->result_pipe);
  if (WIFSIGNALED(status)) {
    pm_removeleftovers(p->output.c_str());
    pm_removeleftovers(view_file_name(p->output, "_L").c_str());
    pm_removeleftovers(view_file_name(p->output, "_R").c_str());
    return {false, WTERMSIG(status)};
  }
  return {WIFEXITED(status) && WEXITSTATUS(status) == 0, 0};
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

// Makes the output folder where it is missing; true where it was made.
bool make_folder(const char* dir) {
  struct stat info;
  if (::stat(dir, &info) == 0) {
    if (!S_ISDIR(info.st_mode)) pm_errorf("--output-dir=%s is not a folder", dir);
    return false;
  }
  if (::mkdir(dir, 0777) != 0)
    pm_errorf("cannot make the folder %s: %s", dir, std::strerror(errno));
  return true;
}

// What a name given to the batch is, where it is no file to read: nullptr
// for a file. A shell's pattern that matched nothing is given as it stands.
const char* fault_of(const std::string& name) {
  struct stat info;
  if (::stat(name.c_str(), &info) != 0)
    return errno == ENOENT ? "no such file" : std::strerror(errno);
  if (S_ISDIR(info.st_mode)) return "a folder: give the files in it";
  return nullptr;
}

// Every output is planned before any pair runs: one that would replace a
// file the batch was given (an input, or a file without its other view),
// or another pair's output, stops the batch with both names.
void refuse_outputs_over_inputs(const std::vector<std::string>& files,
                                const std::vector<named_pair>& pairs,
                                const std::vector<std::string>& planned, bool two_views) {
  std::vector<std::string> written;
  std::vector<size_t> pair_of;
  for (size_t i = 0; i < pairs.size(); ++i) {
    for (const std::string& output :
         two_views ? std::vector<std::string>{view_file_name(planned[i], "_L"),
                                              view_file_name(planned[i], "_R")}
                   : std::vector<std::string>{planned[i]}) {
      written.push_back(output);
      pair_of.push_back(i);
    }
  }
  const file_clash clash = find_clash(files, written);
  if (!clash.found) return;
  const named_pair& pair = pairs[pair_of[clash.output]];
  if (clash.with_input)
    pm_errorf(
        "the anaglyph of %s would be written as %s, over %s, one of the files given: give "
        "another --output-dir",
        pair.left.c_str(), written[clash.output].c_str(), files[clash.other].c_str());
  pm_errorf(
      "the anaglyphs of %s and %s would both be written to %s (%s is the same file): give "
      "another --output-dir",
      pairs[pair_of[clash.other]].left.c_str(), pair.left.c_str(), written[clash.other].c_str(),
      written[clash.output].c_str());
}

// Hands a signal that stops the batch on to every pair's run, waits for
// them (each removes its temporary file), and ends the batch by it.
[[noreturn]] void stop_by_signal(int signal_number, std::vector<running_pair>* running) {
  for (const running_pair& p : *running) ::kill(p.pid, signal_number);
  for (running_pair& p : *running) {
    while (drain(&p)) {
    }
    wait_for(&p, nullptr);
  }
  std::fflush(nullptr);
  ::signal(signal_number, SIG_DFL);
  const sigset_t set = stopping_set();
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal_number);
  ::_exit(128 + signal_number);
}

}  // namespace

namespace {

void check_batch_options(const run_options& options) {
  if (options.output_dir == nullptr)
    pm_errorf("--batch writes each anaglyph into a folder: give --output-dir=DIR");
  if (options.output_path != nullptr)
    pm_errorf("--batch names each output itself: give --output-dir=DIR, not -o");
  if (options.measure || options.evaluate_path != nullptr || options.frames)
    pm_errorf("--batch makes pictures: --measure, --evaluate and --frames are for one run");
  if (options.all_operands.empty()) pm_errorf("--batch needs the files of the pairs");
}

// The pairs among the files, each with its output; the files that cannot
// be read and those left without a pair.
struct batch_plan {
  output_kind kind = output_kind::jpeg;
  std::vector<std::string> files, unreadable, alone, outputs;
  std::vector<named_pair> pairs;
};

batch_plan plan_the_pairs(const run_options& options) {
  batch_plan plan;
  plan.kind = options.output_format_given                   ? options.output
              : options.out_layout == output_layout::wiggle ? output_kind::gif
                                                            : output_kind::jpeg;
  const char* extension =
      options.out_layout == output_layout::mpo ? ".mpo" : output_extension(plan.kind);
  for (const char* operand : options.all_operands) {
    const std::string file = operand;
    if (file == "-") pm_errorf("--batch reads files: standard input cannot be one of them");
    if (is_film(operand))
      pm_errorf("--batch makes pictures: %s is a film: give it alone, with -o FILM.mkv", operand);
    (fault_of(file) == nullptr ? plan.files : plan.unreadable).push_back(file);
  }
  std::vector<bool> single(plan.files.size());
  for (size_t i = 0; i < plan.files.size(); ++i)
    single[i] = options.layout != pair_layout::two_files ||
                stereo_layout_of(pm_clicontext(), plan.files[i].c_str()) != pair_layout::two_files;
  pair_by_names(plan.files, single, &plan.pairs, &plan.alone);
  // Two pairs of one name would overwrite each other.
  for (size_t i = 1; i < plan.pairs.size(); ++i)
    if (plan.pairs[i].name == plan.pairs[i - 1].name)
      pm_errorf("%s and %s would both be written as %s/%s%s: rename one",
                plan.pairs[i - 1].left.c_str(), plan.pairs[i].left.c_str(), options.output_dir,
                plan.pairs[i].name.c_str(), extension);
  for (const named_pair& pair : plan.pairs)
    plan.outputs.push_back(std::string(options.output_dir) + "/" + pair.name + extension);
  refuse_outputs_over_inputs(plan.files, plan.pairs, plan.outputs,
                             options.out_layout == output_layout::separate);
  return plan;
}

// What the pairs' runs came to: how many failed, and the pairs whose depth
// is over the budget, with the deepest.
struct batch_tally {
  size_t failed = 0;
  size_t too_deep = 0;
  double deepest = 0;
  std::string deepest_name;
};

void report_the_unpaired(const batch_plan& plan, batch_tally* tally) {
  for (const std::string& file : plan.unreadable) {
    pm_messagef("%s: %s", file.c_str(), fault_of(file));
    ++tally->failed;
  }
  for (const std::string& file : plan.alone) {
    pm_messagef(
        "%s: no other view found for it (name pairs NAME_L and NAME_R, NAME-left and "
        "NAME-right, or NAMEl and NAMEr)",
        file.c_str());
    ++tally->failed;
  }
}

// A pair's run that ended: its words, its depth and how it ended.
void take_the_end(running_pair* p, progress* shown, batch_tally* tally) {
  run_result result;
  const pair_end end = wait_for(p, &result);
  const double depth = result.too_deep;
  if (depth >= 0) {
    ++tally->too_deep;
    if (depth > tally->deepest) {
      tally->deepest = depth;
      tally->deepest_name = p->name;
    }
  }
  clear_line(shown);
  if (!p->said.empty()) std::fputs(p->said.c_str(), stderr);
  if (end.well) return;
  ++tally->failed;
  if (end.signal != 0)
    pm_messagef("%s: its run was ended by signal %d (%s)", p->name.c_str(), end.signal,
                strsignal(end.signal));
  else if (p->said.empty())
    pm_messagef("%s: its run failed without a word", p->name.c_str());
}

// Starts pairs until jobs run (or no process can be had: the next pair
// waits for one that runs to end).
void start_pairs(const run_options& options, const batch_plan& plan, size_t jobs, int signals,
                 const sigset_t& before, std::vector<running_pair>* running, size_t* next) {
  while (*next < plan.pairs.size() && running->size() < jobs) {
    const run_options pair_options =
        options_for(options, plan.pairs[*next], plan.outputs[*next], plan.kind);
    std::vector<int> batch_descriptors = {signals};
    for (const running_pair& p : *running) {
      batch_descriptors.push_back(p.error_pipe);
      batch_descriptors.push_back(p.result_pipe);
    }
    running_pair p;
    p.name = plan.pairs[*next].name;
    p.output = plan.outputs[*next];
    if (!start_pair(pair_options, p.name, batch_descriptors, before, &p)) {
      if (running->empty())
        pm_errorf("cannot start a process for a pair: %s", std::strerror(errno));
      return;
    }
    running->push_back(std::move(p));
    ++*next;
  }
}

// Every pair run, jobs at once, their words passed on as they come; the
// stopping signals come through a descriptor, read in the loop, and each
// pair's run gets the mask the batch was started with.
void run_the_pairs(const run_options& options, const batch_plan& plan, progress* shown,
                   batch_tally* tally) {
  sigset_t before;
  const sigset_t stopping = stopping_set();
  ::sigprocmask(SIG_BLOCK, &stopping, &before);
  const int signals = ::signalfd(-1, &stopping, SFD_CLOEXEC);
  if (signals < 0) pm_errorf("cannot watch for signals: %s", std::strerror(errno));
  const size_t jobs = jobs_within_file_limit(
      static_cast<size_t>(options.jobs > 0 ? options.jobs : available_cores()));
  std::vector<running_pair> running;
  size_t next = 0, done = 0;
  while (done < plan.pairs.size()) {
    start_pairs(options, plan, jobs, signals, before, &running, &next);
    std::vector<pollfd> waiting;
    for (const running_pair& p : running) waiting.push_back({p.error_pipe, POLLIN, 0});
    waiting.push_back({signals, POLLIN, 0});
    if (::poll(waiting.data(), waiting.size(), 250) < 0 && errno != EINTR)
      pm_errorf("cannot wait for the pairs' runs: %s", std::strerror(errno));
    if (waiting.back().revents != 0) {
      signalfd_siginfo info{};
      if (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        clear_line(shown);
        stop_by_signal(static_cast<int>(info.ssi_signo), &running);
      }
    }
    for (size_t i = running.size(); i-- > 0;) {
      if (waiting[i].revents == 0) continue;
      if (drain(&running[i])) continue;
      take_the_end(&running[i], shown, tally);
      running.erase(running.begin() + static_cast<long>(i));
      ++done;
    }
    show(shown, done, plan.pairs.size());
  }
  ::close(signals);
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  clear_line(shown);
}

// The batch's last words, and its exit status.
int say_the_end(const run_options& options, const batch_plan& plan, const batch_tally& tally,
                const progress& shown, bool folder_made) {
  if (tally.too_deep > 0)
    pm_warningf(
        "%zu of %zu pairs span more depth than the budget of %.1f%% of the width that is "
        "comfortable to view (the most, %.1f%%: %s): frame closer objects out, view them smaller, "
        "or set --depth-budget",
        tally.too_deep, plan.pairs.size(), 100 * options.depth_budget, 100 * tally.deepest,
        tally.deepest_name.c_str());
  const size_t total = plan.pairs.size() + plan.alone.size() + plan.unreadable.size();
  if (tally.failed == total && folder_made) {
    // Nothing was made: the folder made for it goes too (if it is empty).
    ::rmdir(options.output_dir);
    pm_messagef("%zu of %zu pairs failed; nothing was written", tally.failed, total);
    return 1;
  }
  if (tally.failed > 0) {
    pm_messagef("%zu of %zu pairs failed; the others are in %s", tally.failed, total,
                options.output_dir);
    return 1;
  }
  if (shown.shown) pm_messagef("%zu pairs written to %s", total, options.output_dir);
  return 0;
}

}  // namespace

int run_batch(const run_options& options) {
  check_batch_options(options);
  const batch_plan plan = plan_the_pairs(options);
  const bool folder_made = make_folder(options.output_dir);
  batch_tally tally;
  progress shown{::isatty(STDERR_FILENO) == 1};
  report_the_unpaired(plan, &tally);
  run_the_pairs(options, plan, &shown, &tally);
  return say_the_end(options, plan, tally, shown, folder_made);
}
