/*
 * Checks what becomes of a failed assertion: an exception, a question to the user, or silence,
 * depending on the mode and on the counter of the check site. The first tests call the reporter
 * directly with fixed arguments; the later ones go through the check macros and look at how a
 * report names its source file. The prompt hook is shared by the whole process, so a test that
 * replaces it has to put the previous one back, which ScriptedPrompt does in its destructor.
 */
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "base/assertion.h"
#include "base/walkers.h"
#include "exceptions.h"
#include "test_util.h"

namespace {

using ormo::AssertionAnswer;
using ormo::AssertionPrompt;
using ormo::ReportAssertionFailure;

// Installs a prompt that records every question and gives scripted answers (then No).
class ScriptedPrompt {
 public:
  // The hook captures this, so the object must stay at its address while it is installed; that is
  // why copying is deleted. Nested objects restore correctly because locals are destroyed in
  // reverse order.
  explicit ScriptedPrompt(std::vector<AssertionAnswer> answers = {})
      : answers_(std::move(answers)) {
    previous_ = ormo::SetAssertionPromptHook([this](const AssertionPrompt& p) {
      asked.push_back(p);
      // Answers are used up in order, one per question. An empty script answers No from the start,
      // which suits tests that only look at the questions.
      if (next_ < answers_.size()) return answers_[next_++];
      return AssertionAnswer::kNo;
    });
  }
  ~ScriptedPrompt() { ormo::SetAssertionPromptHook(previous_); }
  ScriptedPrompt(const ScriptedPrompt&) = delete;
  ScriptedPrompt& operator=(const ScriptedPrompt&) = delete;

  std::vector<AssertionPrompt> asked;

 private:
  std::vector<AssertionAnswer> answers_;
  size_t next_ = 0;
  ormo::AssertionPromptHook previous_;
};

// Spells out the fixed arguments of Report below; the two must be changed together.
const char kHead[] =
    "Assertion (a < b) failed in function ormo::Foo<float>::Bar in file src/foo.cpp at line 12.";

// Mode 1 throws InternalException, mode 2 throws IOException, and other modes ask. A null counter
// stands for a site that cannot be silenced. When it returns, true means that the execution should
// break.
bool Report(int* counter, int mode, const char* description = "Things went wrong.") {
  return ReportAssertionFailure("a < b", description, "src/foo.cpp", "ormo::Foo<float>::Bar", 12,
                                counter, mode);
}

// A null description drops the whole "Description:" line, not only its text. The prompt is
// installed just to show that the throwing modes ask nothing.
TEST(AssertionReporter, ThrowingModesCarryTheReport) {
  ScriptedPrompt prompt;
  ORMO_EXPECT_THROW_MSG(Report(nullptr, 1), ormo::InternalException,
                        "Assertion (a < b) failed in function ormo::Foo<float>::Bar in file "
                        "src/foo.cpp at line 12.\nDescription: Things went wrong.");
  ORMO_EXPECT_THROW_MSG(Report(nullptr, 1, nullptr), ormo::InternalException, kHead);
  ORMO_EXPECT_THROW_MSG(Report(nullptr, 2), ormo::IOException,
                        std::string(kHead) + "\nDescription: Things went wrong.");
  ORMO_EXPECT_THROW_MSG(Report(nullptr, 2, nullptr), ormo::IOException, kHead);
  EXPECT_TRUE(prompt.asked.empty());
}

// A counter of 0 suppresses even an exception, and the call then returns false. A positive counter
// is lowered before the throw, so 2 is already 1 when the exception arrives.
TEST(AssertionReporter, CountersGateThrowingModesToo) {
  int silenced = 0;
  EXPECT_FALSE(Report(&silenced, 1));
  EXPECT_FALSE(Report(&silenced, 2));
  EXPECT_EQ(silenced, 0);
  int twice = 2;
  EXPECT_THROW(Report(&twice, 1), ormo::InternalException);
  EXPECT_EQ(twice, 1);
}

// A counter of -1 sets no limit. Without a counter there is no place to store "ignore forever", so
// both the Cancel button and the sentence about it are left out.
TEST(AssertionReporter, AskingPutsTheQuestionWithTheButtonsOfTheSite) {
  ScriptedPrompt prompt;
  int counter = -1;
  Report(&counter, 0);
  Report(nullptr, 0, nullptr);
  ASSERT_EQ(prompt.asked.size(), 2u);
  EXPECT_EQ(prompt.asked[0].text, std::string(kHead) +
                                      "\nDescription: Things went wrong.\nBreak the execution? "
                                      "Cancel ignores this assertion forever.");
  EXPECT_EQ(prompt.asked[0].caption, "Assertion failed");
  EXPECT_EQ(prompt.asked[0].buttons, AssertionPrompt::kYesNoCancel);
  EXPECT_EQ(prompt.asked[1].text, std::string(kHead) + "\nBreak the execution?");
  EXPECT_EQ(prompt.asked[1].buttons, AssertionPrompt::kYesNo);
}

// Only Yes gives true. A prompt that failed counts as No, and so does Cancel at a site without a
// counter. Cancel with a counter sets it to 0, which silences the site.
TEST(AssertionReporter, AnswersDecideTheResultAndCancelSilencesTheSite) {
  struct Row {
    AssertionAnswer answer;
    bool with_counter;
    bool result;
    int counter_after;  // starting from -1
  };
  const Row rows[] = {
      {AssertionAnswer::kYes, true, true, -1},     {AssertionAnswer::kNo, true, false, -1},
      {AssertionAnswer::kCancel, true, false, 0},  {AssertionAnswer::kFailed, true, false, -1},
      {AssertionAnswer::kYes, false, true, -1},    {AssertionAnswer::kNo, false, false, -1},
      {AssertionAnswer::kCancel, false, false, -1}, {AssertionAnswer::kFailed, false, false, -1},
  };
  for (const Row& r : rows) {
    for (int mode : {0, 3, -1}) {  // any mode but 1 and 2 asks
      // Built anew for each combination, so the number of questions starts at 0 and the single
      // scripted answer goes to the first report.
      ScriptedPrompt prompt({r.answer});
      int counter = -1;
      EXPECT_EQ(Report(r.with_counter ? &counter : nullptr, mode), r.result)
          << static_cast<int>(r.answer) << " mode " << mode;
      EXPECT_EQ(counter, r.counter_after);
      EXPECT_EQ(prompt.asked.size(), 1u);
      // The script is used up by now, so a second question would be answered No and the result is
      // false either way. The number of questions tells the cases apart: 1 after Cancel, 2
      // otherwise.
      if (r.with_counter) {
        EXPECT_FALSE(Report(&counter, mode));
        EXPECT_EQ(prompt.asked.size(), r.counter_after == 0 ? 1u : 2u);
      }
    }
  }
}

// The script holds a third Yes that must stay unused, so the false of the third report can only
// come from the counter. The counter goes 2, 1, 0 and then stays at 0; lowering it further to -1
// would make the site ask without limit.
TEST(AssertionReporter, PositiveCounterAsksThatManyTimesThenStaysSilent) {
  ScriptedPrompt prompt({AssertionAnswer::kYes, AssertionAnswer::kYes, AssertionAnswer::kYes});
  int counter = 2;
  EXPECT_TRUE(Report(&counter, 0));
  EXPECT_EQ(counter, 1);
  EXPECT_TRUE(Report(&counter, 0));
  EXPECT_EQ(counter, 0);
  EXPECT_FALSE(Report(&counter, 0));
  EXPECT_EQ(counter, 0);
  EXPECT_EQ(prompt.asked.size(), 2u);
}

// An empty hook selects the default prompt, which prints the question with a line break and does
// not stop the program. result starts as true so that the false must come from the report.
TEST(AssertionReporter, DefaultPromptReportsOnStandardErrorAndGoesOn) {
  ormo::AssertionPromptHook none;
  const ormo::AssertionPromptHook previous = ormo::SetAssertionPromptHook(none);
  int counter = -1;
  bool result = true;
  const std::string err = ormo_test::Capture(std::cerr, [&] { result = Report(&counter, 0); });
  EXPECT_FALSE(result);
  EXPECT_EQ(counter, -1);
  EXPECT_EQ(err, "Assertion failed: " + std::string(kHead) +
                     "\nDescription: Things went wrong.\nBreak the execution? Cancel ignores "
                     "this assertion forever.\n");
  // The checks above are EXPECT ones, which do not leave the test, so this restore is reached even
  // when one fails.
  ormo::SetAssertionPromptHook(previous);
}

// The returned hook is recognised by calling it: it answers Yes and raises calls to 1. That count
// also shows that installing and removing a hook does not call it.
TEST(AssertionReporter, SettingAHookReturnsThePreviousOne) {
  int calls = 0;
  const ormo::AssertionPromptHook first = [&](const AssertionPrompt&) {
    ++calls;
    return AssertionAnswer::kYes;
  };
  const ormo::AssertionPromptHook before = ormo::SetAssertionPromptHook(first);
  const ormo::AssertionPromptHook got = ormo::SetAssertionPromptHook(before);
  ASSERT_TRUE(got);
  EXPECT_EQ(got(AssertionPrompt{}), AssertionAnswer::kYes);
  EXPECT_EQ(calls, 1);
}

// ---- check sites ------------------------------------------------------------------------------

int ThrowingSite(int v) {
  ORMO_ASSERT_THROW(v > 0, "v must be positive.", "ormo_test::ThrowingSite");
  return v;
}

// Returns 1 when the code after the check was reached, whatever the answer was. It is a template
// so that one line of source gives several check sites.
template <class T>
int AskingSite(T v) {
  int reached = 0;
  ORMO_ASSERT_ASK(v > 0, "v must be positive.", "ormo_test::AskingSite");
  ++reached;  // the code after an asking check always runs
  return reached;
}

// The middle of the report, with file and line, depends on the build and on edits to this file, so
// only the parts around it are given here.
TEST(AssertionSites, ThrowingSiteQuotesTheConditionAsWritten) {
  EXPECT_EQ(ThrowingSite(3), 3);
  try {
    ThrowingSite(-1);
    FAIL() << "no exception";
  } catch (const ormo::InternalException& e) {
    EXPECT_TRUE(ormo_test::MatchesReportWithSite(
        e.GetMessage(), "Assertion (v > 0) failed in function ormo_test::ThrowingSite in file ",
        ".\nDescription: v must be positive."))
        << e.GetMessage();
  }
}

// The file a report names, between " in file " and the last " at line ".
std::string ReportedFile(const std::string& message) {
  const std::string from = " in file ", to = " at line ";
  const size_t begin = message.find(from), end = message.rfind(to);
  if (begin == std::string::npos || end == std::string::npos || end < begin) return {};
  return message.substr(begin + from.size(), end - begin - from.size());
}

// Takes one report from this test file and one from the library, since the two are compiled as
// separate units and may get different forms of __FILE__. The count of 2 makes sure that both
// checks really threw.
TEST(AssertionSites, ReportsNameTheFileRelativeToTheSourceTree) {
  std::vector<std::string> messages;
  try {
    ThrowingSite(-1);
  } catch (const ormo::InternalException& e) {
    messages.push_back(e.GetMessage());
  }
  try {  // a check inside the library
    ormo::NeighbourhoodWalker walker(ormo::Vector3d<size_t>(3, 3, 1), ormo::Neighbourhood(), true);
  } catch (const ormo::InternalException& e) {
    messages.push_back(e.GetMessage());
  }
  ASSERT_EQ(messages.size(), 2u);
  for (const std::string& message : messages) {
    const std::string file = ReportedFile(message);
    ASSERT_FALSE(file.empty()) << message;
    EXPECT_NE(file.front(), '/') << message;
    // The data folder is two levels below the root, so "/../../" leads back to it. Opening the
    // file proves that the name is right and not merely relative.
    EXPECT_TRUE(std::ifstream(std::string(ORMO_TEST_DATA_DIR) + "/../../" + file).good())
        << message;
  }
}

// The three forms a unit's __FILE__ takes: absolute, relative to the build folder (as deep as
// the compiler's folder is, or out of the tree), and rewritten by ccache's base_dir (the same
// form).
TEST(AssertionSites, SourceTreeNamesDropTheRootOrTheLeadingFolders) {
  struct Row {
    const char* file;
    const char* root;
    const char* build;
    const char* name;
  };
  const char* const in = "/clone/build/release";
  // "/clone2" begins with the letters of "/clone" but is another folder, so the root has to match
  // up to a folder border. "../clone/src/base/walkers.cpp" seen from /work/build is
  // /work/clone/src/base/walkers.cpp, and cutting the root /work/clone leaves the expected name.
  // Three steps up from /clone/build/release would leave the tree, so for
  // "../../../src-core/io/tiff_io.cpp" only the leading dots are dropped. With an empty root an
  // absolute name stays whole.
  const Row rows[] = {
      {"/clone/src/base/walkers.cpp", "/clone", in, "src/base/walkers.cpp"},
      {"/clone/src/base/walkers.cpp", "/clone/", in, "src/base/walkers.cpp"},
      {"../../tests/base/test_assertion.cpp", "/clone", in, "tests/base/test_assertion.cpp"},
      // a compiler folder below the build folder (Makefiles run it in each target's folder)
      {"../../../src-core/io/tiff_io.cpp", "/clone", in, "src-core/io/tiff_io.cpp"},
      {"./../src/base/walkers.cpp", "/clone", "/clone/build", "src/base/walkers.cpp"},
      {"src/base/walkers.cpp", "/clone", in, "src/base/walkers.cpp"},
      // a build folder beside the tree, and one elsewhere under ccache's base_dir "/"
      {"../clone/src/base/walkers.cpp", "/work/clone", "/work/build", "src/base/walkers.cpp"},
      {"../../work/clone/tests/base/test_assertion.cpp", "/work/clone/", "/tmp/build",
       "tests/base/test_assertion.cpp"},
      // not in the tree
      {"/clone2/src/base/walkers.cpp", "/clone", in, "/clone2/src/base/walkers.cpp"},
      {"../clone2/src/base/walkers.cpp", "/work/clone", "/work/build",
       "clone2/src/base/walkers.cpp"},
      {"/usr/include/c++/12/bits/stl_vector.h", "/clone", in,
       "/usr/include/c++/12/bits/stl_vector.h"},
      {"/clone/src/x.cpp", "", in, "/clone/src/x.cpp"},
  };
  for (const Row& r : rows)
    EXPECT_EQ(ormo::SourceTreeName(r.file, r.root, r.build), r.name)
        << r.file << " in " << r.root << " from " << r.build;
}

// The reporter knows the tree's root whatever form its own __FILE__ took.
TEST(AssertionSites, ReportsNameTheFileRelativeToTheSourceTreeInEachForm) {
  const std::string data = ORMO_TEST_DATA_DIR;  // <root>/tests/data
  // Cuts "/tests/data" from the end by its length, which needs the macro to end in exactly that,
  // without a closing slash.
  const std::string root = data.substr(0, data.size() - std::string("/tests/data").size());
  for (const std::string& file :
       {root + "/src/base/walkers.cpp", std::string("../../src/base/walkers.cpp")}) {
    try {
      // Mode 1 with no counter has to throw. ADD_FAILURE does not end the test, so the second form
      // is still tried if the first one returns.
      ReportAssertionFailure("a < b", nullptr, file.c_str(), "f", 1, nullptr, 1);
      ADD_FAILURE() << "no exception";
    } catch (const ormo::InternalException& e) {
      EXPECT_EQ(ReportedFile(e.GetMessage()), "src/base/walkers.cpp") << e.GetMessage();
    }
  }
}

// The int site takes the Cancel and is silent for -2 as well, so the count stays at 1. The double
// site has its own counter and still asks, taking the Yes. The silence lasts beyond the call, so
// another test that needs a question from AskingSite should use a type other than int.
TEST(AssertionSites, AskingSiteContinuesAndEachTemplateInstanceHasItsOwnCounter) {
  ScriptedPrompt prompt({AssertionAnswer::kCancel, AssertionAnswer::kYes});
  EXPECT_EQ(AskingSite(1), 1);
  EXPECT_TRUE(prompt.asked.empty());
  EXPECT_EQ(AskingSite(-1), 1);  // cancelled: int site silenced
  EXPECT_EQ(AskingSite(-2), 1);
  EXPECT_EQ(prompt.asked.size(), 1u);
  EXPECT_EQ(prompt.asked[0].buttons, AssertionPrompt::kYesNoCancel);
  // Yes breaks only when a debugger is attached, so the test goes on here.
  EXPECT_EQ(AskingSite(-1.0), 1);
  EXPECT_EQ(prompt.asked.size(), 2u);
  EXPECT_EQ(AskingSite(-1.0), 1);  // answered No (script ended): still asking
  EXPECT_EQ(prompt.asked.size(), 3u);
}

}  // namespace
