/*
 * Turns a failed check into an exception or a question to the user. ReportAssertionFailure
 * consults the site's ignore counter, builds the report with a shortened file name, then throws or
 * hands it to the process-wide prompt hook, with standard error as the fallback. A true result
 * tells the check site to call BreakIntoDebugger.
 */
#include "base/assertion.h"

#include <csignal>
#include <filesystem>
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
  // Built on first use, so a check failing during static initialisation still finds a valid, empty
  // hook.
  static AssertionPromptHook hook;
  return hook;
}

bool DebuggerAttached() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    static const std::string kKey = "TracerPid:";
    // Linux gives the tracing process's pid here, 0 when there is none.
    if (line.compare(0, kKey.size(), kKey) == 0) {
      std::istringstream value(line.substr(kKey.size()));
      long pid = 0;
      value >> pid;
      return pid != 0;
    }
  }
  return false;
}

// name below the folder root, or empty where it is not below it.
std::string_view BelowRoot(std::string_view name, std::string_view root) {
  // The '/' test keeps "/src/ab/x.cpp" from counting as below "/src/a"; the size test comes first
  // so that the index stays in range.
  if (root.empty() || name.size() <= root.size() + 1 || name.substr(0, root.size()) != root ||
      name[root.size()] != '/')
    return {};
  return name.substr(root.size() + 1);
}

}  // namespace

std::string SourceTreeName(std::string_view file, std::string_view root, std::string_view build) {
  while (!root.empty() && root.back() == '/') root.remove_suffix(1);
  if (const std::string_view below = BelowRoot(file, root); !below.empty())
    return std::string(below);
  while (file.substr(0, 2) == "./") file.remove_prefix(2);
  // A name climbing out of the compiler's folder, seen from the build folder, which may lie
  // outside the tree (ccache's base_dir above both).
  if (file.substr(0, 3) == "../" && !build.empty() && build.front() == '/') {
    // With build "/w/out" and root "/w/src", "../src/a.cpp" becomes "/w/src/a.cpp" and is reported
    // as "a.cpp".
    const std::string name =
        (std::filesystem::path(build) / std::string(file)).lexically_normal().string();
    if (const std::string_view below = BelowRoot(name, root); !below.empty())
      return std::string(below);
  }
  for (;;) {
    if (file.substr(0, 2) == "./") file.remove_prefix(2);
    else if (file.substr(0, 3) == "../") file.remove_prefix(3);
    else return std::string(file);
  }
}

AssertionPromptHook SetAssertionPromptHook(AssertionPromptHook hook) {
  return std::exchange(CurrentHook(), std::move(hook));
}

bool ReportAssertionFailure(const char* expression, const char* description, const char* file,
                            const char* function, int line, int* counter, int mode) {
  // A counter of 3 lets three reports through and then stays at 0. This runs before the mode is
  // looked at, so a silenced site does not throw either.
  if (counter) {
    if (*counter == 0) return false;
    if (*counter != -1) --*counter;
  }

  std::ostringstream msg;
  msg << "Assertion (" << expression << ") failed in function " << function << " in file "
      << SourceTreeName(file, ORMO_SOURCE_DIR, ORMO_BUILD_DIR) << " at line " << line << ".";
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
  // Untraced, SIGTRAP would by default end the process, hence the test first.
  if (DebuggerAttached()) std::raise(SIGTRAP);
}

}  // namespace ormo
