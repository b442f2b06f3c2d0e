#include "base/assertion.h"

#include <csignal>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string_view>
#include <utility>

#include "exceptions.h"

namespace ormo {

namespace {

AssertionAnswer DefaultPrompt(const AssertionPrompt& prompt) {
  std::cerr << prompt.caption << ": " << prompt.text << std::endl;
  return AssertionAnswer::kNo;
}

AssertionPromptHook& CurrentHook() {
  static AssertionPromptHook hook;
  return hook;
}

bool DebuggerAttached() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    static const std::string kKey = "TracerPid:";
    if (line.compare(0, kKey.size(), kKey) == 0) {
      std::istringstream value(line.substr(kKey.size()));
      long pid = 0;
      value >> pid;
      return pid != 0;
    }
  }
  return false;
}

// The file as named in the source tree. The compiler saw the tree's root either as an absolute
// folder or relative to the build folder (a compiler launcher such as ccache may rewrite it);
// this file's own path shows which. A report must not carry the folders of the build machine.
const char* InSourceTree(const char* file) {
  constexpr std::string_view self = __FILE__, tail = "src/base/assertion.cpp";
  if (self.size() <= tail.size() || self.substr(self.size() - tail.size()) != tail) return file;
  const std::string_view root = self.substr(0, self.size() - tail.size());
  return std::string_view(file).substr(0, root.size()) == root ? file + root.size() : file;
}

}  // namespace

AssertionPromptHook SetAssertionPromptHook(AssertionPromptHook hook) {
  return std::exchange(CurrentHook(), std::move(hook));
}

bool ReportAssertionFailure(const char* expression, const char* description, const char* file,
                            const char* function, int line, int* counter, int mode) {
  if (counter) {
    if (*counter == 0) return false;
    if (*counter != -1) --*counter;
  }

  std::ostringstream msg;
  msg << "Assertion (" << expression << ") failed in function " << function << " in file "
      << InSourceTree(file) << " at line " << line << ".";
  if (description) msg << '\n' << "Description: " << description;

  if (mode == 1) throw InternalException(msg.str());
  if (mode == 2) throw IOException(msg.str());

  msg << '\n' << "Break the execution?";
  if (counter) msg << " Cancel ignores this assertion forever.";

  const AssertionPrompt prompt{msg.str(), "Assertion failed",
                               counter ? AssertionPrompt::kYesNoCancel : AssertionPrompt::kYesNo};
  const AssertionPromptHook& hook = CurrentHook();
  switch (hook ? hook(prompt) : DefaultPrompt(prompt)) {
    case AssertionAnswer::kYes:
      return true;
    case AssertionAnswer::kCancel:
      if (counter) *counter = 0;
      return false;
    default:
      return false;
  }
}

void BreakIntoDebugger() {
  if (DebuggerAttached()) std::raise(SIGTRAP);
}

}  // namespace ormo
