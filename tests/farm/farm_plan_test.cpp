// The portable side of `quellith farm`: chunks, the job script (run for real
// by /bin/sh with a stand-in for quellith), the job folder's files and the
// status built from them.
#include "farm/farm_plan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quellith::host {
namespace {

// Returns an empty string when the file cannot be opened, so a file the script failed to write
// shows up as a failed comparison or parse.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteAll(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Every frame lands in exactly one task, in order, none longer than the chunk.
TEST(FarmPlan, ChunksCoverTheRangeOnce) {
    struct Case {
        int first, last, chunk, tasks, lastTaskFirst;
    };
    // For 1-8 in chunks of 3, the 8 frames need 3 tasks and the last starts at 1 + 2 * 3 = 7,
    // holding just 7 and 8. For 5-104 in chunks of 7, 100 frames need 15 tasks and the last starts
    // at 5 + 14 * 7 = 103.
    const Case cases[] = {{1, 8, 2, 4, 7},
                          {1, 8, 3, 3, 7},
                          {0, 0, 5, 1, 0},
                          {10, 19, 10, 1, 10},
                          {5, 104, 7, 15, 103}};
    for (const Case& c : cases) {
        FarmPlan plan;
        plan.first = c.first, plan.last = c.last, plan.chunk = c.chunk;
        ASSERT_EQ(plan.Tasks(), c.tasks) << c.first << "-" << c.last << "/" << c.chunk;
        EXPECT_EQ(plan.TaskFirst(c.tasks - 1), c.lastTaskFirst);
        // The next frame that no task has claimed yet. Each task must start exactly there, which
        // rules out both gaps and overlaps, and after the last task it must stand one past the end
        // of the range.
        int next = c.first;
        for (int t = 0; t < plan.Tasks(); ++t) {
            EXPECT_EQ(plan.TaskFirst(t), next);
            EXPECT_LE(plan.TaskLast(t) - plan.TaskFirst(t) + 1, c.chunk);
            next = plan.TaskLast(t) + 1;
        }
        EXPECT_EQ(next, c.last + 1);
    }
}

// The shell reads back exactly the text that was quoted.
TEST(FarmPlan, ShellQuoteSurvivesTheShell) {
    const std::string texts[] = {"plain/path_01.png",
                                 "",
                                 "a b",
                                 "it's",
                                 "\"$(touch x)\"",
                                 "`id`",
                                 "line\nbreak",
                                 "*",
                                 "~",
                                 "$HOME",
                                 "back\\slash",
                                 "%04d",
                                 "-n",
                                 "'",
                                 "''"};
    for (const std::string& text : texts) {
        // The text is an argument to printf and not its format, so "%04d" comes out as it is. The
        // format adds no newline, so the output can be compared with the text directly.
        const std::string command = "printf '%s' " + ShellQuote(text);
        FILE* p = popen(command.c_str(), "r");
        ASSERT_TRUE(p);
        std::string got;
        char buf[256];
        // Reads until end of file before pclose, which waits for the shell and returns its status.
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) got.append(buf, n);
        EXPECT_EQ(pclose(p), 0) << text;
        EXPECT_EQ(got, text);
    }
    // Text made of plain characters stays unquoted. An apostrophe cannot stand inside single
    // quotes, so the quoted part is closed, an escaped apostrophe is added and a new quoted part
    // is opened.
    EXPECT_EQ(ShellQuote("/a/b_%04d.png"), "/a/b_%04d.png");
    EXPECT_EQ(ShellQuote("it's"), "'it'\\''s'");
}

// The job script run as Slurm would run task 2 of 1-8 in chunks of 3: the
// stand-in quellith sees exactly the render arguments plus the task's
// range, and the task's result line lands in the job folder.
TEST(FarmPlan, JobScriptRunsItsChunkWithTheArgumentsUntouched) {
    const std::string root = std::string(QUELLITH_TEST_OUTPUT_DIR) + "/farm-script";
    // Starting from an empty folder matters for the checks at the end: a "pwned" file left by an
    // earlier run would look like a fresh failure. It also lets the mkdir below succeed.
    std::system(("rm -rf '" + root + "'").c_str());
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    // The folder name holds an apostrophe, double quotes, spaces and both forms of command
    // substitution. If the script expanded the path anywhere without proper quoting, a touch would
    // run or the path would break apart.
    const std::string job = root + "/it's a \"job\" $(touch pwned) `touch pwned2`";
    // The job folder comes first in the list because mkdir does not create missing parents.
    for (const std::string& d : {job, job + "/logs", job + "/tasks"})
        ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
    // The stand-in writes its arguments one per line, then fails for "check".
    const std::string fake = job + "/fake quellith";
    WriteAll(
        fake,
        "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >\"$(dirname \"$0\")/args\"\n"
        "[ \"$1\" = render ] && exit 3\nexit 0\n");
    // A file written through a stream has no execute permission, and the script has to run this
    // one as a program.
    chmod(fake.c_str(), 0755);

    FarmPlan plan;
    plan.first = 1, plan.last = 8, plan.chunk = 3;
    ScriptInputs in{
        job, fake, {"--layer", job + "/l_%02d.png", "--tint-color", "1,2,3", "--over-source"}};
    WriteAll(job + "/job.sh", JobScript(plan, in));
    // The shell starts in the root folder so that a relative touch hidden in the job's name would
    // create its file there, where the stat calls below look for it.
    const std::string run =
        "cd '" + root + "' && SLURM_ARRAY_TASK_ID=2 sh " + ShellQuote(job + "/job.sh");
    const int status = std::system(run.c_str());
    EXPECT_EQ(WEXITSTATUS(status), 3);  // the render's exit code is the task's

    // Task numbers count from 0, so task 2 starts at 1 + 2 * 3 = 7 and is cut off at the plan's
    // last frame, 8. The render arguments come first and unchanged, with the range and the
    // per-task options after them.
    EXPECT_EQ(ReadAll(job + "/args"), "render\n--layer\n" + job +
                                          "/l_%02d.png\n--tint-color\n1,2,3\n--over-source\n"
                                          "--frames\n7-8\n--skip-existing\n--jobs\n1\n");
    TaskResult r;
    ASSERT_TRUE(ParseTaskResult(ReadAll(job + "/tasks/2.result"), r));
    EXPECT_EQ(r.task, 2);
    EXPECT_EQ(r.first, 7);
    EXPECT_EQ(r.last, 8);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_GE(r.endNs, r.startNs);
    EXPECT_NE(ReadAll(job + "/logs/task-2.log").find("task 2: frames 7-8"), std::string::npos);

    // The final job's mode.
    std::system(("sh " + ShellQuote(job + "/job.sh") + " check").c_str());
    EXPECT_EQ(ReadAll(job + "/args"), "farm\ncheck\n" + job + "\n");
    struct stat st;
    EXPECT_NE(stat((root + "/pwned").c_str(), &st), 0);
    EXPECT_NE(stat((root + "/pwned2").c_str(), &st), 0);
}

TEST(FarmPlan, SubmitArguments) {
    FarmPlan plan;
    plan.first = 1, plan.last = 8, plan.chunk = 2;
    plan.partition = "gpu";
    const std::vector<std::string> array = ArraySubmitArgs(plan, "/j", 3);
    // Eight frames in chunks of 2 give tasks 0 to 3. The number after the percent sign is Slurm's
    // limit on tasks running at once, taken here from the last argument.
    EXPECT_NE(std::find(array.begin(), array.end(), "--array=0-3%3"), array.end());
    EXPECT_NE(std::find(array.begin(), array.end(), "--partition=gpu"), array.end());
    EXPECT_NE(std::find(array.begin(), array.end(), "--cpus-per-task=1"), array.end());
    EXPECT_EQ(array.back(), "/j/job.sh");
    const std::vector<std::string> check = CheckSubmitArgs(plan, "41", "/j");
    // With afterany the check job starts once the array has ended, whether or not its tasks
    // succeeded, so failed tasks are reported too.
    EXPECT_NE(std::find(check.begin(), check.end(), "--dependency=afterany:41"), check.end());
    EXPECT_NE(std::find(check.begin(), check.end(), "--partition=gpu"), check.end());
    // The word comes last because sbatch hands whatever follows the script's path to the script as
    // its arguments.
    EXPECT_EQ(check.back(), "check");

    // The id may be followed by a semicolon and a cluster name, and warnings may come before it.
    // The 5 inside the warning must not be taken for the id, and output without an id gives an
    // empty string.
    EXPECT_EQ(ParseJobId("123\n"), "123");
    EXPECT_EQ(ParseJobId("77;cluster\n"), "77");
    EXPECT_EQ(ParseJobId("sbatch: warning: 5 things\n88\n"), "88");
    EXPECT_EQ(ParseJobId("sbatch: error: Invalid partition\n"), "");
    EXPECT_EQ(ParseJobId(""), "");

    // The folder name contains a space, so the value has to run to the end of its line instead of
    // stopping at the first blank.
    EXPECT_EQ(ParseWorkDir("JobId=5 ArrayJobId=5 ArrayTaskId=0 JobName=quellith\n"
                           "   WorkDir=/a b/quellith-farm-1\n   StdErr=/dev/null\n"),
              "/a b/quellith-farm-1");
    EXPECT_EQ(ParseWorkDir("slurm_load_jobs error: Invalid job id specified\n"), "");
}

TEST(FarmPlan, PlanFileRoundTripsAndRefusesDamage) {
    FarmPlan plan;
    plan.first = 3, plan.last = 40, plan.chunk = 5, plan.submitted = 1797456219123456789LL;
    plan.out = "/a b/it's %d/out_%04d.png";
    plan.arrayJob = "12", plan.checkJob = "13", plan.partition = "a,b";
    FarmPlan back;
    ASSERT_TRUE(ParsePlan(PlanText(plan), back));
    // Comparing the two texts covers whatever PlanText writes without listing the fields here. The
    // output pattern has spaces, an apostrophe and percent signs, which must survive the trip.
    EXPECT_EQ(PlanText(back), PlanText(plan));
    // In order: an empty file, another format number, missing fields, a range that ends before it
    // starts, a chunk of 0, a first frame that is not a number, and a range of a billion frames.
    const std::string bad[] = {"",
                               "quellith-farm-plan 2\n",
                               "quellith-farm-plan 1\nfirst 1\nlast 2\n",
                               "quellith-farm-plan 1\nfirst 5\nlast 2\nchunk 1\nout /x\n",
                               "quellith-farm-plan 1\nfirst 1\nlast 2\nchunk 0\nout /x\n",
                               "quellith-farm-plan 1\nfirst x\nlast 2\nchunk 1\nout /x\n",
                               "quellith-farm-plan 1\nfirst 0\nlast 999999999\nchunk 1\nout /x\n"};
    for (const std::string& text : bad) EXPECT_FALSE(ParsePlan(text, back)) << text;
    TaskResult r;
    // A result line needs six numbers; the first text has five and the second ends in a letter.
    EXPECT_FALSE(ParseTaskResult("1 2 3 0 5", r));
    EXPECT_FALSE(ParseTaskResult("1 2 3 0 5 x", r));
}

// squeue's word wins over an older result (a resubmitted task); a task with
// neither has been lost.
TEST(FarmPlan, StatusFromResultsAndQueue) {
    // The range "5-6%1" becomes one entry for each task, and the limit after the percent sign is
    // dropped. Lines that do not start with a task number are skipped.
    const std::map<int, std::string> queued =
        ParseSqueue("0 R\n1 PD\n5-6%1 PD\nN/A R\ngarbage\n\n");
    EXPECT_EQ(queued, (std::map<int, std::string>{{0, "R"}, {1, "PD"}, {5, "PD"}, {6, "PD"}}));

    FarmPlan plan;
    plan.first = 1, plan.last = 15, plan.chunk = 2;  // 8 tasks, the last of one frame
    std::vector<bool> exists(15, false);
    for (int i = 0; i < 6; ++i) exists[std::size_t(i)] = true;
    // Task 0 has a failed result but is running again, so it counts as running. Tasks 2 and 7 are
    // done and task 3 failed with 2. Tasks 1, 5 and 6 wait in the queue, and task 4 has neither
    // entry nor result, so it is listed as failed with -1.
    const std::vector<TaskResult> results = {
        {0, 1, 2, 1, 0, 0}, {2, 5, 6, 0, 0, 0}, {3, 7, 8, 2, 0, 0}, {7, 15, 15, 0, 0, 0}};
    const FarmStatus s = Summarize(plan, exists, results, queued);
    // Frames are counted from the files that exist, not from the task results: task 7 counts as
    // done although its frame 15 has no file in this setup.
    EXPECT_EQ(s.framesDone, 6);
    EXPECT_EQ(s.running, 1);
    EXPECT_EQ(s.pending, 3);
    EXPECT_EQ(s.done, 2);
    ASSERT_EQ(s.failed.size(), 2u);
    EXPECT_EQ(s.failed[0].task, 3);
    EXPECT_EQ(s.failed[0].exitCode, 2);
    EXPECT_EQ(s.failed[1].task, 4);
    EXPECT_EQ(s.failed[1].first, 9);
    EXPECT_EQ(s.failed[1].exitCode, -1);
    plan.partition = "night";
    const std::string text = StatusText("12", s, plan, "/j");
    EXPECT_EQ(text.substr(0, text.find('\n')),
              "job 12: 6 of 15 frames done; 8 tasks: 2 done, 1 running, 3 pending, 2 failed");
    EXPECT_NE(text.find("  task 3, frames 7-8: exit 2\n"), std::string::npos);
    EXPECT_NE(text.find("rerun them with: sbatch --array=3,4 "), std::string::npos);
    EXPECT_NE(text.find(" --partition=night /j/job.sh\n"), std::string::npos) << text;

    // One entry per frame from frame 1 on: 0 is good, 1 missing and 2 unreadable. Entries 6 and 7
    // are therefore frames 7-8, and entry 8 is frame 9, which splits the missing frames into two
    // ranges.
    const std::vector<int> state = {0, 0, 0, 0, 0, 0, 1, 1, 2, 1, 1, 1, 1, 1, 0};
    const std::string report = ReportText(plan, state, s, 4, 2.0, "/j");
    EXPECT_NE(report.find("good: 7\nmissing: 7-8, 10-14\nunreadable: 9\nfailed tasks: 2\n"),
              std::string::npos)
        << report;
    // The 2.0 seconds are divided by the 4 passed in, not by the 7 good frames, which gives 0.500.
    EXPECT_NE(report.find("time per frame: 0.500 s\nresult: INCOMPLETE\n"), std::string::npos);
}

}  // namespace
}  // namespace quellith::host
