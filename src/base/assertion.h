#pragma once
// The assertion reporter behind the library's internal checks, and the two forms of check site.
#include <functional>
#include <string>
#include <string_view>

namespace ormo {

// What the user is asked when an asking check fails.
struct AssertionPrompt {
  enum Buttons { kYesNo, kYesNoCancel };
  std::string text;     // the full report, ending with the question
  std::string caption;  // "Assertion failed"
  Buttons buttons;      // Yes/No/Cancel (with an error icon) when the site has an ignore counter
};

enum class AssertionAnswer { kYes, kNo, kCancel, kFailed };

using AssertionPromptHook = std::function<AssertionAnswer(const AssertionPrompt&)>;

// Replaces the prompt and returns the previous one; an empty hook restores the default, which
// writes the report to standard error and answers No without waiting for input.
AssertionPromptHook SetAssertionPromptHook(AssertionPromptHook hook);

// Reports a failed check. counter is the site's ignore counter (-1 report always, 0 silenced,
// n > 0 report n more times) or null. mode 1 throws InternalException, mode 2 IOException, any
// other mode asks through the prompt. Returns true when the user asked to break into the debugger.
// A file within the library's source tree is named relative to the tree's root.
bool ReportAssertionFailure(const char* expression, const char* description, const char* file,
                            const char* function, int line, int* counter, int mode);

// file as a report names it, for a source tree at the absolute folder root whose units were
// compiled in the absolute folder build: a name under root loses it, and so does a name that
// climbs out of build ("../") into root. Other relative names lose their leading "./" and "../"
// (a build folder inside the tree, or ccache's base_dir, puts them there, as many as the
// compiler's folder is deep). Other names stay as they are.
std::string SourceTreeName(std::string_view file, std::string_view root, std::string_view build);

// Stops in the debugger when one is attached to the process; does nothing otherwise.
void BreakIntoDebugger();

}  // namespace ormo

// Argument check: throws InternalException when cond is false. function is the qualified name of
// the enclosing function, written out ("ormo::Foo<unsigned char>::Bar").
#define ORMO_ASSERT_THROW(cond, description, function) \
  ORMO_ASSERT_THROW_TEXT(cond, #cond, description, function)

// The same, reporting expression in place of the condition's own text: the report keeps its
// established wording where the check has grown stricter than the text says.
#define ORMO_ASSERT_THROW_TEXT(cond, expression, description, function)                    \
  do {                                                                                      \
    if (!(cond))                                                                            \
      ::ormo::ReportAssertionFailure(expression, description, __FILE__, function, __LINE__, \
                                     nullptr, 1);                                           \
  } while (0)

// Invariant check: asks whether to break, with an ignore counter of its own per site (and per
// template instance); the code goes on after the check in every case.
#define ORMO_ASSERT_ASK(cond, description, function)                                       \
  do {                                                                                      \
    static int ormo_ignore_counter_ = -1;                                                   \
    if (!(cond) && ::ormo::ReportAssertionFailure(#cond, description, __FILE__, function,  \
                                                  __LINE__, &ormo_ignore_counter_, 0))      \
      ::ormo::BreakIntoDebugger();                                                          \
  } while (0)
