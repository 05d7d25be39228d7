// A run killed at every call that changes a file, one call at a time, and
// the order of the calls that a power cut could interrupt.
#include <gtest/gtest.h>

#include <csignal>
#include <map>

#include "sweep.h"

namespace {

const SweepSetup setups[] = {
    {"SameFileSystem", false, true},
    {"WorkOnOtherFileSystem", true, true},
    {"NothingToRemoveFromDownload", false, false},
    {"LeftoverTemporaryFiles", false, true, true},
};

class CrashSweep : public ::testing::TestWithParam<SweepSetup> {};

// A rename that puts a cleaned log in place (a backup's is another).
bool replacesALog(const SweepScenario& scenario, const TracedCall& call) {
  if (!call.isRename())
    return false;
  std::string onto = call.namedPath(1, scenario.work);
  return onto == scenario.logPath(1) || onto == scenario.logPath(2);
}

void killAtEveryFileChangingCall(const SweepSetup& setup) {
  SweepScenario scenario(setup);
  if (!scenario.skipReason.empty())
    GTEST_SKIP() << scenario.skipReason;
  std::vector<TracedCall> trace = scenario.referenceTrace();
  std::map<std::string, int> swept;
  for (std::size_t index : scenario.fileChangingCalls(trace)) {
    const TracedCall& call = trace[index];
    // The kill comes on entering the call, so the call itself never runs;
    // a log is cleaned when the rename onto it came before.
    int passesCleaned = 0;
    for (std::size_t i = 0; i < index; ++i) {
      if (replacesALog(scenario, trace[i]))
        ++passesCleaned;
    }
    std::string when =
        "killed at " + call.name + " #" + std::to_string(call.ordinal);
    scenario.reset();
    Outcome killed = run(
        scenario.launch(injectPrefix(call.name, call.ordinal, "signal=KILL")));
    ASSERT_EQ(killed.signal, SIGKILL) << when << ": the kill did not happen";
    if (bothLogsAtOnce())
      passesCleaned = scenario.passesCleanedFound();
    if (!scenario.setup.downloadHasRemovals && passesCleaned == 1)
      passesCleaned = 2;
    EXPECT_EQ(scenario.checkLogs(passesCleaned, when), "");
    EXPECT_EQ(scenario.checkBackups(when), "");
    EXPECT_EQ(scenario.checkGenerations(when, false), "");
    EXPECT_EQ(scenario.checkRecovery(when), "");
    EXPECT_EQ(scenario.checkBackups(when + ", then a whole run"), "");
    EXPECT_EQ(scenario.checkGenerations(when + ", then a whole run", true), "");
    // A copy beside a log that a kill broke off is removed by the next run
    // of the same node: nothing stays beside the logs.
    for (const std::string& name : scenario.strangersBesideTheLogs())
      ADD_FAILURE() << when << ": " << name << " beside the logs";
    ++swept[call.name];
  }
  std::string summary;
  int total = 0;
  for (const auto& [name, count] : swept) {
    summary += " " + name + "=" + std::to_string(count);
    total += count;
  }
  std::printf("[ swept    ] %s: %d kills:%s\n", setup.label, total,
              summary.c_str());
  EXPECT_GT(swept["rename"] + swept["renameat"] + swept["renameat2"], 0);
  EXPECT_GT(swept["mkdir"] + swept["mkdirat"], 0);
}

TEST_P(CrashSweep, KillAtEveryFileChangingCallLosesNothing) {
  REQUIRE_STRACE();
  killAtEveryFileChangingCall(GetParam());
}

// With --backup the old log is given a second name in the private
// directory, which takes the backup's name once the log's exchange is made:
// by a rename where there is no backup yet, else by an exchange with the
// earlier backup, which is then removed from the private directory.
TEST(CrashSweepWithBackup, KillAtEveryFileChangingCallLosesNothing) {
  REQUIRE_STRACE();
  for (bool earlier : {false, true}) {
    SweepSetup setup{earlier ? "WithEarlierBackups" : "WithBackup", false,
                     true};
    setup.withBackup = true;
    setup.earlierBackups = earlier;
    killAtEveryFileChangingCall(setup);
  }
}

// With --backup=3 over three generations the oldest is moved into the
// private directory, each other moves one name down and the old log takes
// UPLOAD.BAK, each by one rename: a kill between any two leaves every
// generation whole, in order, and the next run finishes the shift.
TEST(CrashSweepWithGenerations, KillAtEveryFileChangingCallLosesNothing) {
  REQUIRE_STRACE();
  SweepSetup setup{"WithGenerations", false, true};
  setup.generations = 3;
  killAtEveryFileChangingCall(setup);
}

// A rename of the generations' shift: onto an older generation's name, the
// newest's, or the name of the oldest in the private directory.
bool shiftsAGeneration(const SweepScenario& scenario, const TracedCall& call) {
  if (!call.isRename() || replacesALog(scenario, call))
    return false;
  std::string onto = call.namedPath(1, scenario.work);
  std::string base = onto.substr(onto.find_last_of('/') + 1);
  return base == "oldest" || base.ends_with(".BAK") ||
         base.find(".BK") != std::string::npos;
}

// A step of the shift that fails puts the old log back: the pass stops at
// 0284 with its log as it was, the generations whole and in order, and the
// next run finishes the shift before it cleans.
TEST(CrashSweepWithGenerations, AFailedStepOfTheShiftLosesNothing) {
  REQUIRE_STRACE();
  SweepSetup setup{"WithGenerations", false, true};
  setup.generations = 3;
  SweepScenario scenario(setup);
  std::vector<TracedCall> trace = scenario.referenceTrace();
  int failed = 0;
  for (std::size_t index : scenario.fileChangingCalls(trace)) {
    const TracedCall& call = trace[index];
    if (!shiftsAGeneration(scenario, call))
      continue;
    // The pass whose shift fails is not cleaned.
    int passesCleaned = -1;
    for (std::size_t i = 0; i < index; ++i) {
      if (replacesALog(scenario, trace[i]))
        ++passesCleaned;
    }
    std::string when =
        call.name + " #" + std::to_string(call.ordinal) + " failed";
    scenario.reset();
    Outcome outcome = run(
        scenario.launch(injectPrefix(call.name, call.ordinal, "error=EIO")));
    if (bothLogsAtOnce())
      passesCleaned = scenario.passesCleanedFound();
    EXPECT_NE(outcome.status, 0) << when;
    EXPECT_NE(outcome.report.find("0000:0284"), std::string::npos)
        << when << ": " << outcome.report;
    EXPECT_EQ(scenario.checkLogs(passesCleaned, when), "");
    EXPECT_EQ(scenario.checkGenerations(when, false), "");
    EXPECT_EQ(scenario.checkRecovery(when), "");
    EXPECT_EQ(scenario.checkGenerations(when + ", then a whole run", true), "");
    for (const std::string& name : scenario.strangersBesideTheLogs())
      ADD_FAILURE() << when << ": " << name << " beside the logs";
    ++failed;
  }
  EXPECT_EQ(failed, 8) << "four steps of the shift in each pass";
}

// A shift killed after its oldest generation moved out is finished by the
// next run, whatever that run keeps: no newer generation is lost, nor left
// out of order.
TEST(CrashSweepWithGenerations, ARunThatKeepsFewerFinishesAShiftBegun) {
  REQUIRE_STRACE();
  // Only the upload log is cleaned: the download log's generations stay.
  SweepSetup setup{"WithGenerations", false, false};
  setup.generations = 3;
  SweepScenario scenario(setup);
  std::vector<TracedCall> trace = scenario.referenceTrace();
  const TracedCall* oldestMoved = nullptr;
  for (const TracedCall& call : trace) {
    std::string onto = call.isRename() ? call.namedPath(1, scenario.work) : "";
    if (oldestMoved == nullptr && onto.ends_with("/oldest"))
      oldestMoved = &call;
  }
  ASSERT_NE(oldestMoved, nullptr) << "no oldest generation moved out";
  for (const char* option : {"", "--backup", "--backup=2"}) {
    scenario.reset();
    // Killed at the step after the oldest generation moved out.
    Outcome killed = run(scenario.launch(injectPrefix(
        oldestMoved->name, oldestMoved->ordinal + 1, "signal=KILL")));
    ASSERT_EQ(killed.signal, SIGKILL);
    Launch next = scenario.launch();
    next.arguments = {"1"};
    if (*option != '\0')
      next.arguments.push_back(option);
    std::string when = std::string("then a run with '") + option + "'";
    // The dry run foresees the finish as the real run makes it, and
    // changes nothing.
    Launch dry = next;
    dry.arguments.push_back("--dry-run");
    std::string logs = scenario.tree.path("BBS/LOGS");
    std::vector<std::string> before = entriesOf(logs);
    std::string newest = readFile(logs + "/UPLOAD.BAK");
    Outcome foreseen = run(dry);
    EXPECT_EQ(foreseen.status, 0) << when << " --dry-run: " << foreseen.report;
    EXPECT_EQ(entriesOf(logs), before) << when << " --dry-run";
    EXPECT_TRUE(readFile(logs + "/UPLOAD.BAK") == newest) << when;
    Outcome finished = run(next);
    EXPECT_EQ(finished.status, 0) << when << ": " << finished.report;
    EXPECT_EQ(scenario.checkLogs(2, when), "");
    EXPECT_EQ(scenario.checkGenerations(when, false), "");
    EXPECT_TRUE(readFile(scenario.tree.path("BBS/LOGS/UPLOAD.BAK")) ==
                scenario.logs.original[1])
        << when;
    for (const std::string& name : scenario.strangersBesideTheLogs())
      ADD_FAILURE() << when << ": " << name << " beside the logs";
  }
}

// Into the run's private directory beside the log, whose name begins with
// a dot.
bool movedBeside(const std::string& target) {
  std::string directory = directoryOf(target);
  std::size_t base = directory.find_last_of('/');
  return base != std::string::npos && directory.compare(base, 2, "/.") == 0;
}

// After a power cut the disk holds what was flushed. A rename is safe only
// when the file it moves was flushed through its own descriptor after its
// last write, and the run's work is kept only when the directory that
// received it is flushed afterwards.
TEST_P(CrashSweep, EveryRenameIsFlushedOnBothSides) {
  REQUIRE_STRACE();
  SweepScenario scenario(GetParam());
  if (!scenario.skipReason.empty())
    GTEST_SKIP() << scenario.skipReason;
  std::vector<TracedCall> trace = scenario.referenceTrace();
  int renames = 0;
  for (std::size_t r = 0; r < trace.size(); ++r) {
    if (!trace[r].isRename())
      continue;
    std::string source = trace[r].namedPath(0, scenario.work);
    std::string target = trace[r].namedPath(1, scenario.work);
    // The cleaned file moved into the run's private directory is no log
    // yet: a power cut leaves it at one of its two names.
    if (movedBeside(target))
      continue;
    ++renames;
    bool flushed = false;
    for (std::size_t i = 0; i < r; ++i) {
      const TracedCall& c = trace[i];
      if (c.fdPath != source)
        continue;
      if (c.name == "fsync" || c.name == "fdatasync")
        flushed = true;
      else if (c.name == "pwrite64" || c.name == "write" ||
               c.name == "ftruncate" || c.name == "pwritev" ||
               c.name == "writev")
        flushed = false;
    }
    EXPECT_TRUE(flushed) << source << " renamed before it was flushed";
    bool directoryFlushed = false;
    for (std::size_t i = r + 1; i < trace.size(); ++i) {
      if (trace[i].isRename() &&
          !movedBeside(trace[i].namedPath(1, scenario.work)))
        break;
      if (trace[i].name == "fsync" && trace[i].fdPath == directoryOf(target))
        directoryFlushed = true;
    }
    EXPECT_TRUE(directoryFlushed)
        << directoryOf(target) << " not flushed after the rename to " << target;
  }
  EXPECT_EQ(renames, scenario.setup.downloadHasRemovals ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(Layouts, CrashSweep, ::testing::ValuesIn(setups),
                         [](const auto& info) { return info.param.label; });

}  // namespace
