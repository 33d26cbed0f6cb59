// The headless console: scripted keys, the clock, injected failures, the trap, the end of the
// program and the dump of the screen.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/headless_fixture.hpp"
#include "support/temp_dir.hpp"

namespace zelk::test {
namespace {

using HeadlessConsole = HeadlessTest;

// The queue counts keys, not bytes: the script below is six bytes long but holds four keys, since
// each extended key is a zero byte followed by its scan code character. An empty string means that
// no key is waiting.
TEST_F(HeadlessConsole, PollKeyNeverWaitsAndHandsOverExtendedKeysWhole) {
  EXPECT_EQ(console_.pollKey(), "");
  headless_->typeKeys("a" + extendedKey(scan::kLeft) + "\r" + extendedKey(scan::kDelete));
  EXPECT_EQ(headless_->queuedKeys(), 4);
  EXPECT_EQ(console_.pollKey(), "a");
  // The length 2 has to be given: built from the literal alone, the string would end at the zero
  // byte and equal the empty answer for no key.
  EXPECT_EQ(console_.pollKey(), std::string("\0K", 2));
  EXPECT_EQ(console_.pollKey(), "\r");
  EXPECT_EQ(console_.pollKey(), std::string("\0S", 2));
  EXPECT_EQ(console_.pollKey(), "");
  EXPECT_EQ(headless_->queuedKeys(), 0);
}

TEST_F(HeadlessConsole, ObserverSeesEachKeyBeforeItIsHandedOver) {
  std::vector<std::string> seen;
  headless_->onKey([&](const std::string& key) {
    // The screen still shows what the previous key led to.
    seen.push_back(key + "@" + text(1, 1, 1));
  });
  // For "x" the observer runs while cell 1,1 is still blank and notes "x@ ". The loop then writes
  // the x there, so the observer notes "y@x" for the second key.
  headless_->typeKeys("xy");
  for (int i = 0; i < 2; ++i) {
    const std::string key = console_.pollKey();
    console_.locate(1, 1);
    console_.write(key);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"x@ ", "y@x"}));
}

TEST_F(HeadlessConsole, AWaitPastTheScriptEndsTheTest) {
  headless_->typeKeys("1");
  EXPECT_EQ(console_.pollKey(), "1");
  int polls = 0;
  EXPECT_THROW(
      for (;;) {
        // The loop has no exit of its own. Should ScriptEnded never come, this bound fails the
        // test instead of letting it hang.
        ASSERT_LT(++polls, 100000);
        console_.pollKey();
        console_.idle();
      },
      ScriptEnded);
  // A short run of empty polls, as between two keys of a script, does not end it.
  auto fresh = makeHeadless();
  // A fresh console is used because the first one has already run past its script. These polls
  // come without idle() between them and must all answer empty without throwing.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(fresh->console().pollKey(), "");
  fresh->typeKeys("2");
  EXPECT_EQ(fresh->console().pollKey(), "2");
}

// Takes the SS part of HH:MM:SS. std::stoi reads base 10 by default, so a leading zero is
// harmless: "08" gives 8.
int secondsOf(const std::string& time) {
  return std::stoi(time.substr(6, 2));
}

TEST_F(HeadlessConsole, ClockStartsAtNoonAndMovesOnWhenReadOrIdle) {
  EXPECT_EQ(console_.timeOfDay(), "12:00:00");
  // Taken after the first reading of the time, because a reading may itself move the clock. The
  // 100 idles must then account for exactly 1000 ms, 10 ms each on average.
  const long long before = headless_->elapsedMilliseconds();
  for (int i = 0; i < 100; ++i) console_.idle();
  EXPECT_EQ(headless_->elapsedMilliseconds() - before, 1000);
  EXPECT_EQ(console_.timeOfDay(), "12:00:01");
  headless_->setTime(23, 59, 59);
  EXPECT_EQ(console_.timeOfDay(), "23:59:59");
  // Another second of idling carries 23:59:59 over midnight to 00:00:00.
  for (int i = 0; i < 100; ++i) console_.idle();
  EXPECT_EQ(console_.timeOfDay(), "00:00:00");
  headless_->setTime(7, 5, 3);
  EXPECT_EQ(console_.timeOfDay(), "07:05:03");
}

TEST_F(HeadlessConsole, APauseThatOnlyReadsTheClockEnds) {
  // The installer's pause: seconds read again and again until four have passed, over a minute.
  headless_->setTime(10, 14, 57);
  // The loop below adds 60 before taking the remainder so that the difference survives the change
  // of minute. From 57, second 59 gives 62 % 60 = 2, and second 1 gives 4, which ends the pause.
  const int start = secondsOf(console_.timeOfDay());
  const long long before = headless_->elapsedMilliseconds();
  int reads = 0;
  while ((secondsOf(console_.timeOfDay()) - start + 60) % 60 < 4) ASSERT_LT(++reads, 100000);
  const long long waited = headless_->elapsedMilliseconds() - before;
  // Four changes of the seconds take just over 3 s if the first reading fell late in its second
  // and 4 s if it fell at the start. The upper bound leaves 100 ms for the steps in which the
  // clock moves.
  EXPECT_GE(waited, 3000);
  EXPECT_LE(waited, 4100);
  EXPECT_EQ(console_.timeOfDay().substr(0, 6), "10:15:");
}

TEST_F(HeadlessConsole, InjectedFailuresCountUsesPerDevice) {
  // The second use from now fails, and so does the one after it: uses 2 and 3 of the five.
  headless_->failAt(Device::PrinterWrite, 2, 2);
  std::vector<bool> failed;
  for (int i = 0; i < 5; ++i) {
    try {
      console_.write(kPrinter, "x");
      failed.push_back(false);
    } catch (const DeviceFailure&) {
      failed.push_back(true);
    }
  }
  EXPECT_EQ(failed, (std::vector<bool>{false, true, true, false, false}));
  // A use that fails is counted as well, so five attempts give five uses although only three
  // printed.
  EXPECT_EQ(headless_->uses(Device::PrinterWrite), 5);
  EXPECT_EQ(headless_->uses(Device::PrinterEndJob), 0);
  // Counted from the next use on, not from the start.
  headless_->failAt(Device::PrinterWrite);
  EXPECT_THROW(console_.write(kPrinter, "x"), DeviceFailure);
  console_.write(kPrinter, "y");
  console_.endPrintJob();
  // Failed writes leave nothing in the job: three x from the loop, none from the write that threw,
  // then the y.
  EXPECT_EQ(headless_->printed(), "xxxy");
}

// A handler that returns normally asks for the step to be run again from its beginning. Tries 1
// and 2 fail and each calls the handler; try 3 succeeds, and guardedStep hands back the step's own
// result.
TEST_F(HeadlessConsole, RetryPerformsTheStepAgain) {
  int handled = 0;
  const TrapScope trap(console_, [&] { ++handled; });
  headless_->failAt(Device::PrinterWrite, 1, 2);
  int attempts = 0;
  const int result = guardedStep(console_, [&] {
    ++attempts;
    console_.write(kPrinter, "line");
    return 42;
  });
  EXPECT_EQ(result, 42);
  EXPECT_EQ(attempts, 3);
  EXPECT_EQ(handled, 2);
}

// The places a handler can resume at. The enum type is part of the exception type, so a catch of
// ResumeAt<Place> takes only resumptions that name one of these.
enum class Place { Here, There };

TEST_F(HeadlessConsole, ResumeAtLeavesTheStepForTheNamedPlace) {
  // This handler leaves by an exception instead of returning, so the step is not repeated and
  // attempts stays at 1.
  const TrapScope trap(console_, [] { resumeAt(Place::There); });
  headless_->failAt(Device::Chain);
  int attempts = 0;
  try {
    guardedStep(console_, [&] {
      ++attempts;
      console_.chain("START");
    });
    FAIL() << "the step returned";
  } catch (const ResumeAt<Place>& resume) {
    EXPECT_EQ(resume.place, Place::There);
  }
  EXPECT_EQ(attempts, 1);
}

// The step that fails `times` times in a row, run as a guarded step; how often it was tried.
int triesOfFailingStep(Headless& headless, Console& console, int times) {
  // Failures are counted from here, so the helper can be called repeatedly in one test. With a
  // handler that returns, the result is times + 1; with one that throws, or with none armed, the
  // call does not return. A successful try leaves an "x" in the print job.
  headless.failAt(Device::PrinterWrite, 1, times);
  int attempts = 0;
  guardedStep(console, [&] {
    ++attempts;
    console.write(kPrinter, "x");
  });
  return attempts;
}

TEST_F(HeadlessConsole, AHandlerMayReplaceItselfWhileItRuns) {
  int first = 0, second = 0;
  // The first failure runs this handler, which arms another while its own call is still in
  // progress. The second failure goes to the new one, and the third try succeeds.
  const TrapScope trap(console_, [&] {
    ++first;
    console_.armTrap([&] { ++second; });
  });
  EXPECT_EQ(triesOfFailingStep(*headless_, console_, 2), 3);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
}

// An inner phase's scope hands the trap back to the outer phase on every way out: at its end,
// and when its handler leaves for a place of its phase; the outer one's end leaves none armed.
TEST_F(HeadlessConsole, AScopeArmsThePreviousHandlerAgainOnEveryWayOut) {
  int outer = 0;
  {
    const TrapScope outerTrap(console_, [&] { ++outer; });
    {
      const TrapScope innerTrap(console_, [] { resumeAt(Place::Here); });
      // The exception is caught inside the inner block, so here the scope ends in the ordinary
      // way. Further down, the exception itself unwinds through the inner scope.
      EXPECT_THROW(triesOfFailingStep(*headless_, console_, 1), ResumeAt<Place>);
    }
    EXPECT_EQ(triesOfFailingStep(*headless_, console_, 1), 2);
    EXPECT_EQ(outer, 1);
    try {
      const TrapScope innerTrap(console_, [] { resumeAt(Place::Here); });
      triesOfFailingStep(*headless_, console_, 1);
    } catch (const ResumeAt<Place>&) {
    }
    EXPECT_EQ(triesOfFailingStep(*headless_, console_, 1), 2);
    EXPECT_EQ(outer, 2);
  }
  // With both scopes gone no handler is armed, so the failure ends the program and outer keeps its
  // count.
  EXPECT_THROW(triesOfFailingStep(*headless_, console_, 1), ProgramEnded);
  EXPECT_EQ(outer, 2);
}

// A step whose failure its caller answers: the handler armed is not asked, what the step printed
// before it failed is cut back, and its failure's text is the answer; the handler is armed again
// after it.
TEST_F(HeadlessConsole, AnAttemptedStepAnswersItsFailureAndAsksNoHandler) {
  int handled = 0;
  const TrapScope trap(console_, [&] { ++handled; });
  EXPECT_EQ(attemptStep(console_, [&] { console_.write(kPrinter, "kept "); }), std::nullopt);
  // Counted from the next write: "cut " succeeds and "never" fails. The whole attempt is then
  // taken out of the job, while "kept " from the earlier attempt stays.
  headless_->failAt(Device::PrinterWrite, 2);
  int attempts = 0;
  const std::optional<std::string> failure = attemptStep(console_, [&] {
    ++attempts;
    console_.write(kPrinter, "cut ");
    console_.write(kPrinter, "never");
  });
  ASSERT_TRUE(failure.has_value());
  EXPECT_NE(failure->find("printer write"), std::string::npos) << *failure;
  EXPECT_EQ(attempts, 1);
  EXPECT_EQ(handled, 0);
  // The handler is armed again: one failure, one call of it, and a second try that prints the x
  // seen in the final job.
  EXPECT_EQ(triesOfFailingStep(*headless_, console_, 1), 2);
  EXPECT_EQ(handled, 1);
  console_.endPrintJob();
  EXPECT_EQ(headless_->printed(), "kept x");
}

// A phase of guarded steps run as one attempted step: the first step that fails ends the phase,
// also under the phase's own scope when it is given passFailureOn().
TEST_F(HeadlessConsole, AGuardedStepInsideAnAttemptedOnePassesItsFailureOn) {
  int steps = 0;
  const auto phase = [&] {
    for (int step = 0; step < 3; ++step) {
      guardedStep(console_, [&] {
        ++steps;
        console_.write(kPrinter, "x");
      });
    }
  };
  // Step 0 prints and step 1 fails, so steps stops at 2 and the third step is not started.
  headless_->failAt(Device::PrinterWrite, 2);
  EXPECT_TRUE(attemptStep(console_, phase).has_value());
  EXPECT_EQ(steps, 2);
  headless_->failAt(Device::PrinterWrite, 1);
  EXPECT_TRUE(attemptStep(console_, [&] {
                // The phase's own scope arms a handler that lets the failure through to
                // attemptStep. The very first step fails this time, which adds just one to steps.
                const TrapScope own(console_, passFailureOn());
                phase();
              }).has_value());
  EXPECT_EQ(steps, 3);
}

TEST_F(HeadlessConsole, AFailureWithNoHandlerEndsTheProgram) {
  headless_->failAt(Device::PrinterWrite);
  try {
    guardedStep(console_, [&] { console_.write(kPrinter, "x"); });
    FAIL() << "the step returned";
  } catch (const ProgramEnded& ended) {
    // guardedStep turns a failure nobody handles into the end of the program: exit code 1, nothing
    // chained to, and the failed device named in the text.
    EXPECT_EQ(ended.exitCode, 1);
    EXPECT_EQ(ended.chainedTo, "");
    EXPECT_NE(ended.failure.find("printer write"), std::string::npos) << ended.failure;
  }
}

TEST_F(HeadlessConsole, AFailureWithNoHandlerLeavesNoUnfinishedFileBehind) {
  const test::TempDir temp("zelk-end");
  const std::string directory = temp.string();
  console_.openFile(directory + "\\KEY.SAD", FileMode::TextOutput, 3);
  console_.writeLine(channelTarget(3), "half of a definition");
  headless_->failAt(Device::WriteText);
  EXPECT_THROW(guardedStep(console_, [&] { console_.writeLine(channelTarget(3), "more"); }),
               ProgramEnded);
  // A default-constructed directory_iterator is the end iterator, so equality means that the
  // directory is empty, with no partial file under any name.
  EXPECT_EQ(std::filesystem::directory_iterator(directory), std::filesystem::directory_iterator())
      << "the unfinished file is discarded when the program ends";
}

TEST_F(HeadlessConsole, ALostTerminalEndsTheRunLikeAHangUpWithNoUnfinishedFile) {
  const test::TempDir temp("zelk-lost");
  const std::string directory = temp.string();
  console_.openFile(directory + "\\KEY.SAD", FileMode::TextOutput, 3);
  console_.writeLine(channelTarget(3), "half of a definition");
  // A key is waiting when the terminal goes, which shows that queued input does not keep the run
  // alive.
  headless_->typeKeys("x");
  headless_->loseTerminal();
  try {
    console_.idle();
    FAIL() << "the run goes on without its terminal";
  } catch (const ProgramEnded& ended) {
    EXPECT_EQ(ended.exitCode, ProgramEnded::kHangUp);
  }
  EXPECT_EQ(std::filesystem::directory_iterator(directory), std::filesystem::directory_iterator());
}

TEST_F(HeadlessConsole, AClockWaitGoesToTheStartOfItsSecondWithKeysQueued) {
  headless_->setTime(10, 0, 58);
  headless_->typeKeys("k");
  const long long before = headless_->elapsedMilliseconds();
  console_.awaitClockSeconds(2);  // across the minute
  // From second 58 to second 2 of the next minute is 4 s. The elapsed time is checked before the
  // time of day is read, as a reading may move the clock.
  EXPECT_EQ(headless_->elapsedMilliseconds() - before, 4000);
  EXPECT_EQ(console_.timeOfDay(), "10:01:02");
  // Waiting for the current second returns at once instead of going round to the next minute.
  console_.awaitClockSeconds(2);  // already there
  EXPECT_EQ(console_.timeOfDay(), "10:01:02");
  console_.awaitClockSeconds(3);
  EXPECT_EQ(console_.timeOfDay(), "10:01:03");
  EXPECT_EQ(console_.pollKey(), "k");
}

TEST_F(HeadlessConsole, ChainAndEndProgram) {
  try {
    console_.chain("START");
    FAIL();
  } catch (const ProgramEnded& ended) {
    // A successful chain does not return either: it ends the program with exit code 0 and the name
    // of the program to start.
    EXPECT_EQ(ended.exitCode, 0);
    EXPECT_EQ(ended.chainedTo, "START");
    EXPECT_EQ(ended.failure, "");
  }
  EXPECT_EQ(headless_->uses(Device::Chain), 1);
  try {
    console_.endProgram(3);
  } catch (const ProgramEnded& ended) {
    EXPECT_EQ(ended.exitCode, 3);
    EXPECT_EQ(ended.chainedTo, "");
    EXPECT_EQ(ended.failure, "");
  }
  headless_->failAt(Device::Chain);
  // Without guardedStep around it, the failure reaches the caller as a plain DeviceFailure, not as
  // ProgramEnded.
  EXPECT_THROW(console_.chain("START"), DeviceFailure);
}

TEST_F(HeadlessConsole, BeepsAreCounted) {
  console_.beep();
  console_.beep();
  EXPECT_EQ(headless_->beeps(), 2);
}

TEST_F(HeadlessConsole, DumpShowsEveryRowNumbered) {
  console_.locate(2, 1);
  // Character 7 takes a cell of its own, and the dump shows it as a dot to keep the row 80 wide:
  // three characters and 77 blanks.
  console_.write(std::string("AB\x07", 3));
  const std::string shown = dump();
  EXPECT_NE(shown.find(" 1|" + blanks(80) + "|\n"), std::string::npos);
  EXPECT_NE(shown.find(" 2|AB." + blanks(77) + "|\n"), std::string::npos);
  EXPECT_NE(shown.find("25|" + blanks(80) + "|\n"), std::string::npos);
}

}  // namespace
}  // namespace zelk::test
