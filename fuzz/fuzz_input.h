#pragma once
// What the fuzz targets share: the readers take file names, so each input is written to files
// in a scratch folder of the process; and each input runs with std::cerr parked and file
// descriptor 2 watched (see Quiet).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

// The sanitizers' setting of where their reports go, where the runtime has it.
extern "C" __attribute__((weak)) void __sanitizer_set_report_fd(void* fd);

namespace ormo_fuzz {

// The scratch folder of this process: under $ORMO_FUZZ_SCRATCH (run-fuzz makes one per run and
// removes it, which also catches the folders of processes that crashed), else /dev/shm or /tmp.
// Removed when the process ends normally.
inline const std::string& ScratchDir() {
  struct Folder {
    std::string path;
    Folder() {
      const char* base = std::getenv("ORMO_FUZZ_SCRATCH");
      if (!base || !*base) base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
      path = std::string(base) + "/ormo-fuzz-" + std::to_string(getpid());
      std::error_code ec;
      std::filesystem::create_directories(path, ec);
      if (ec) std::abort();
    }
    ~Folder() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static const Folder folder;
  return folder.path;
}

// Writes size bytes to the scratch file name; returns its path.
inline std::string WriteFile(const std::string& name, const uint8_t* data, size_t size) {
  std::string path = ScratchDir() + "/" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || (size && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) std::abort();
  return path;
}

// The scratch file of this process holding the input.
inline std::string WriteInput(const uint8_t* data, size_t size, const char* extension) {
  return WriteFile(std::string("input") + extension, data, size);
}

namespace detail {

// The process's own standard error, and the scratch file "fd2" that stands in for it while an
// input runs.
struct Fd2 {
  int real = -1, capture = -1;
  volatile sig_atomic_t watching = 0;
};

inline Fd2& Descriptors() {
  static Fd2 fd2;
  return fd2;
}

// Puts the process's standard error back (async-signal-safe), so that a crash inside an input
// is told where libFuzzer and the sanitizers tell it.
inline void PutBack() {
  if (Descriptors().real >= 0) dup2(Descriptors().real, 2);
}

inline struct sigaction& Previous(int sig) {
  static struct sigaction previous[NSIG];
  return previous[sig];
}

// Ahead of the handlers libFuzzer and the sanitizers installed: standard error back first. A
// handler that returns (libFuzzer's timer, between its checks) leaves the input watched.
inline void Forward(int sig, siginfo_t* info, void* context) {
  PutBack();
  const struct sigaction& previous = Previous(sig);
  if (previous.sa_flags & SA_SIGINFO) {
    previous.sa_sigaction(sig, info, context);
  } else if (previous.sa_handler == SIG_DFL) {
    signal(sig, SIG_DFL);
    raise(sig);
  } else if (previous.sa_handler != SIG_IGN) {
    previous.sa_handler(sig);
  }
  if (Descriptors().watching) dup2(Descriptors().capture, 2);
}

inline std::terminate_handler& PreviousTerminate() {
  static std::terminate_handler previous = nullptr;
  return previous;
}

inline void Terminate() {
  PutBack();
  if (PreviousTerminate()) PreviousTerminate()();
  std::abort();
}

inline bool IsDevNull(int fd) {
  struct stat a, b;
  return fstat(fd, &a) == 0 && stat("/dev/null", &b) == 0 && S_ISCHR(a.st_mode) &&
         a.st_rdev == b.st_rdev;
}

// Once per process, after libFuzzer has set up: the descriptors, the sanitizers' reports on
// the real standard error (unless libFuzzer's -close_fd_mask has already moved them off a
// standard error it sent to /dev/null), and standard error back ahead of every crash report:
// fatal signals, libFuzzer's timer and interrupts, std::terminate, and (__sanitizer_on_print
// below) every sanitizer report. libFuzzer's own out-of-memory lines land in the capture,
// which run-fuzz shows when a target fails.
inline const Fd2& SetUp() {
  static const bool done = [] {
    Fd2& d = Descriptors();
    d.real = fcntl(2, F_DUPFD_CLOEXEC, 3);
    d.capture = open((ScratchDir() + "/fd2").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (d.real < 0 || d.capture < 0) std::abort();
    if (__sanitizer_set_report_fd && !IsDevNull(d.real))
      __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(d.real)));
    for (int sig : {SIGABRT, SIGALRM, SIGBUS, SIGFPE, SIGILL, SIGINT, SIGSEGV, SIGTERM, SIGXFSZ}) {
      struct sigaction forward {};
      forward.sa_sigaction = Forward;
      forward.sa_flags = SA_SIGINFO | SA_ONSTACK;
      sigemptyset(&forward.sa_mask);
      if (sigaction(sig, &forward, &Previous(sig)) != 0) std::abort();
    }
    PreviousTerminate() = std::set_terminate(Terminate);
    return true;
  }();
  (void)done;
  return Descriptors();
}

}  // namespace detail

}  // namespace ormo_fuzz

// The sanitizers call this (a weak hook of theirs) before each line they print: a report ends
// the process through libFuzzer's death callback, whose lines then reach the real standard
// error too. A report that lets the input go on leaves the rest of that input unwatched.
// Defined here, as each target is one source file.
extern "C" void __sanitizer_on_print(const char*) { ormo_fuzz::detail::PutBack(); }

namespace ormo_fuzz {

// One input's run, from its construction at the top of LLVMFuzzerTestOneInput to its end:
// std::cerr is parked (the library's progress lines and the codecs' messages go there), and
// file descriptor 2 is a scratch file, so that any byte that reaches it (C's stdio, a codec's
// process-wide handler) is a finding: it is shown on the real standard error and the process
// aborts. Between inputs libFuzzer's lines go to the real standard error. Costs two dup2 and
// one fstat an input.
class Quiet {
 public:
  Quiet() {
    static std::ostringstream sink;
    static const bool parked = [] {
      std::cerr.rdbuf(sink.rdbuf());
      return true;
    }();
    (void)parked;
    sink.str(std::string());
    const detail::Fd2& d = detail::SetUp();
    std::fflush(stderr);
    detail::Descriptors().watching = 1;
    dup2(d.capture, 2);
  }

  ~Quiet() {
    detail::Fd2& d = detail::Descriptors();
    std::fflush(stderr);
    d.watching = 0;
    dup2(d.real, 2);
    struct stat st;
    if (fstat(d.capture, &st) != 0) std::abort();
    if (st.st_size == 0) return;
    static const char head[] = "ormo_fuzz: the input wrote to file descriptor 2, past std::cerr:\n";
    std::string text(head);
    char buffer[4096];
    for (ssize_t n, at = 0; (n = pread(d.capture, buffer, sizeof buffer, at)) > 0; at += n)
      text.append(buffer, static_cast<size_t>(n));
    if (ftruncate(d.capture, 0) != 0 || write(d.real, text.data(), text.size()) < 0) std::abort();
    std::abort();
  }

  Quiet(const Quiet&) = delete;
  Quiet& operator=(const Quiet&) = delete;
};

}  // namespace ormo_fuzz
