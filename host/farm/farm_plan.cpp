/*
 * Converts between the farm's data and its text forms, without touching files or starting programs
 * itself. One group of functions builds what is sent out: the shell script, the sbatch arguments
 * and the plan file. Another reads back what comes in: job ids, queue listings, plans and task
 * results. Summarize merges the plan, existing frames, results and queue into one status, which
 * StatusText and ReportText then print. Writers and readers here must stay in step: the script's
 * result line matches ParseTaskResult, and PlanText matches ParsePlan.
 */
#include "farm/farm_plan.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace quellith::host {

namespace {

// The first character is checked because strtoll would skip leading spaces and accept a '+'. A
// lone "-" passes that check but converts nothing, so the end pointer stays at the start and the
// comparison fails.
bool ParseWhole(const std::string& text, long long& v) {
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-'))
        return false;
    char* end = nullptr;
    v = std::strtoll(text.c_str(), &end, 10);
    return end == text.c_str() + text.size();
}

bool ParseSmall(const std::string& text, int& v) {
    long long n;
    // The limit of one thousand million either way fits a 32-bit int, so the cast below cannot
    // lose anything.
    if (!ParseWhole(text, n) || n < -1000000000LL || n > 1000000000LL) return false;
    v = int(n);
    return true;
}

// Runs of spaces, tabs and a trailing carriage return or newline all act as separators, so no
// empty words appear.
std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// "1-3, 5, 8-9" from a sorted list of frame numbers.
std::string Ranges(const std::vector<int>& frames) {
    if (frames.empty()) return "none";
    std::string text;
    // Each pass takes one unbroken run. For 1, 2, 3, 5 the first pass starts at i = 0, moves j to
    // 2 and writes "1-3"; the next starts at i = 3 and writes "5" alone.
    for (std::size_t i = 0; i < frames.size();) {
        std::size_t j = i;
        while (j + 1 < frames.size() && frames[j + 1] == frames[j] + 1) ++j;
        if (!text.empty()) text += ", ";
        text += std::to_string(frames[i]);
        if (j > i) text += "-" + std::to_string(frames[j]);
        i = j + 1;
    }
    return text;
}

std::string CommandLine(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& w : words) line += (line.empty() ? "" : " ") + ShellQuote(w);
    return line;
}

// What every submission of the job script shares.
std::vector<std::string> CommonSubmitArgs(const std::string& name, const std::string& jobFolder,
                                          const std::string& partition) {
    // Slurm's own output file is discarded because the script redirects its output into logs/.
    // Setting the working folder also lets `farm status` find the job folder through scontrol when
    // no record exists.
    std::vector<std::string> args = {"--job-name=" + name, "--ntasks=1", "--cpus-per-task=1",
                                     "--output=/dev/null", "--chdir=" + jobFolder};
    if (!partition.empty()) args.push_back("--partition=" + partition);
    return args;
}

// The sbatch command that reruns the failed tasks into the same job folder.
std::string RerunLine(const FarmStatus& status, const FarmPlan& plan,
                      const std::string& jobFolder) {
    // Needs at least one failed task, which both callers check first. Tasks 3 and 7 give
    // "--array=3,7". Since the script computes its frames from the task number, the same numbers
    // redo the same frames.
    std::string ids;
    for (const FailedTask& f : status.failed)
        ids += (ids.empty() ? "" : ",") + std::to_string(f.task);
    std::vector<std::string> words = {"sbatch", "--array=" + ids};
    for (const std::string& a : CommonSubmitArgs("quellith", jobFolder, plan.partition))
        words.push_back(a);
    words.push_back(jobFolder + "/job.sh");
    return CommandLine(words);
}

std::string FailedLine(const FailedTask& f) {
    std::string line = "  task " + std::to_string(f.task) + ", frames " + std::to_string(f.first) +
                       "-" + std::to_string(f.last) + ": ";
    // A negative code is the mark Summarize sets for a task that left no usable result file, not
    // something a program returned.
    line += f.exitCode < 0 ? "ended without a result (cancelled, timed out or node lost)"
                           : "exit " + std::to_string(f.exitCode);
    return line + "\n";
}

}  // namespace

std::string ShellQuote(const std::string& text) {
    // Empty text is not plain: it must become '' or the shell would drop the argument altogether.
    bool plain = !text.empty();
    for (char c : text) {
        const bool safe = std::isalnum(static_cast<unsigned char>(c)) ||
                          std::string("_@%+=:,./-").find(c) != std::string::npos;
        if (!safe) plain = false;
    }
    if (plain) return text;
    // Inside single quotes nothing is special; a quote itself closes the
    // string, adds an escaped quote and opens a new one.
    std::string quoted = "'";
    // For example, it's becomes 'it'\''s', which the shell joins back into one word.
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string JobScript(const FarmPlan& plan, const ScriptInputs& in) {
    std::string render = "\"$quellith\" render";
    for (const std::string& a : in.renderArgs) render += " " + ShellQuote(a);
    // These options come last and use the shell variables a and b, which the script works out for
    // each task. That is why TaskRenderArgs drops the user's own --frames and --skip-existing.
    render += " --frames \"$a-$b\" --skip-existing --jobs 1";

    std::string s;
    s += "#!/bin/sh\n";
    s += "# Written by `quellith farm slurm`. Slurm runs it once per array task, each task\n";
    s += "# rendering one chunk of frames; `job.sh check` checks the whole sequence.\n";
    s += "# A task is safe to rerun: frames already written are skipped.\n";
    // Paths are quoted once in these assignments and used afterwards as "$job" and "$quellith", so
    // spaces in them cause no splitting.
    s += "job=" + ShellQuote(in.jobFolder) + "\n";
    s += "quellith=" + ShellQuote(in.quellith) + "\n";
    s += "first=" + std::to_string(plan.first) + "\n";
    s += "last=" + std::to_string(plan.last) + "\n";
    s += "chunk=" + std::to_string(plan.chunk) + "\n";
    // The check branch must come before the task number is read, because the check job is not an
    // array and has no such number. exec replaces the shell, so the job ends with the check
    // command's exit code.
    s += "if [ \"${1-}\" = check ]; then\n";
    s += "  exec \"$quellith\" farm check \"$job\" >\"$job/logs/check.log\" 2>&1\n";
    s += "fi\n";
    s += "task=${SLURM_ARRAY_TASK_ID:?submit this script as a Slurm job array}\n";
    s += "case $task in '' | *[!0-9]*) echo \"bad array task id: $task\" >&2; exit 2 ;; esac\n";
    // With first 101, last 125 and chunk 10, task 2 gets a = 121 and b = 130, and the next test
    // cuts b to 125. Task numbers therefore have to start at 0.
    s += "a=$((first + task * chunk))\n";
    s += "b=$((a + chunk - 1))\n";
    s += "if [ \"$b\" -gt \"$last\" ]; then b=$last; fi\n";
    s += "exec >\"$job/logs/task-$task.log\" 2>&1\n";
    s += "echo \"task $task: frames $a-$b on $(hostname)\"\n";
    // Nanoseconds since the epoch, the same unit and clock as the plan's submission time, so
    // FarmCheck can compare them directly.
    s += "start=$(date +%s%N)\n";
    s += render + "\n";
    // Must directly follow the render command, since the date call would overwrite the exit
    // status.
    s += "status=$?\n";
    s += "end=$(date +%s%N)\n";
    // Six fields in the order ParseTaskResult reads them. The line goes to a temporary name and is
    // moved into place only if the write succeeded, so a reader does not meet a half-written
    // result.
    s += "echo \"$task $a $b $status $start $end\" >\"$job/tasks/$task.tmp\" &&\n";
    s += "  mv -f \"$job/tasks/$task.tmp\" \"$job/tasks/$task.result\"\n";
    // Hands the render's own status back to Slurm, whatever the bookkeeping after it did.
    s += "exit $status\n";
    return s;
}

std::vector<std::string> ArraySubmitArgs(const FarmPlan& plan, const std::string& jobFolder,
                                         int maxRunning) {
    // Task numbers are inclusive and start at 0: 12 tasks with a limit of 4 give "--array=0-11%4".
    // Without a limit the percent part is left off.
    std::string array = "--array=0-" + std::to_string(plan.Tasks() - 1);
    if (maxRunning > 0) array += "%" + std::to_string(maxRunning);
    std::vector<std::string> args = {"--parsable", array};
    for (const std::string& a : CommonSubmitArgs("quellith", jobFolder, plan.partition))
        args.push_back(a);
    args.push_back(jobFolder + "/job.sh");
    return args;
}

std::vector<std::string> CheckSubmitArgs(const FarmPlan& plan, const std::string& arrayJob,
                                         const std::string& jobFolder) {
    // With afterany the check starts once the array's tasks have ended, whether they succeeded or
    // not. A dependency on success would leave failed runs without a report.
    std::vector<std::string> args = {"--parsable", "--dependency=afterany:" + arrayJob};
    for (const std::string& a : CommonSubmitArgs("quellith-check", jobFolder, plan.partition))
        args.push_back(a);
    args.push_back(jobFolder + "/job.sh");
    // Words after the script path are passed to the script, so this becomes its first argument and
    // selects the check branch.
    args.push_back("check");
    return args;
}

std::string ParseJobId(const std::string& sbatchOutput) {
    // The id is the last line that starts with digits; sbatch may print
    // warnings before it.
    std::string id;
    std::istringstream in(sbatchOutput);
    for (std::string line; std::getline(in, line);) {
        std::size_t n = 0;
        while (n < line.size() && std::isdigit(static_cast<unsigned char>(line[n]))) ++n;
        // With --parsable, sbatch may add a cluster name after a semicolon, so "4711;alpha" gives
        // "4711". A message such as "3 warnings" is passed over because a space follows the
        // digits. An empty result means that no id was found.
        if (n > 0 && (n == line.size() || line[n] == ';' || line[n] == '\r'))
            id = line.substr(0, n);
    }
    return id;
}

std::string PlanText(const FarmPlan& plan) {
    std::string t = "quellith-farm-plan 1\n";
    t += "first " + std::to_string(plan.first) + "\n";
    t += "last " + std::to_string(plan.last) + "\n";
    t += "chunk " + std::to_string(plan.chunk) + "\n";
    t += "submitted " + std::to_string(plan.submitted) + "\n";
    // Empty values are left out, so the plan saved before submission simply lacks the job lines.
    // ParsePlan treats all three as optional.
    if (!plan.arrayJob.empty()) t += "array " + plan.arrayJob + "\n";
    if (!plan.checkJob.empty()) t += "check " + plan.checkJob + "\n";
    if (!plan.partition.empty()) t += "partition " + plan.partition + "\n";
    t += "out " + plan.out + "\n";  // last: the rest of the line is the path
    return t;
}

bool ParsePlan(const std::string& text, FarmPlan& plan) {
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != "quellith-farm-plan 1") return false;
    bool haveFirst = false, haveLast = false, haveChunk = false;
    // Clears whatever the caller's plan held, so optional entries that are absent read as unset
    // and not as leftovers.
    plan = FarmPlan();
    while (std::getline(in, line)) {
        const std::size_t space = line.find(' ');
        if (space == std::string::npos) return false;
        // Splits at the first space only, so an output path with spaces survives whole.
        const std::string key = line.substr(0, space), value = line.substr(space + 1);
        long long n = 0;
        if (key == "out") {
            plan.out = value;
        } else if (key == "array" || key == "check" || key == "partition") {
            (key == "array"   ? plan.arrayJob
             : key == "check" ? plan.checkJob
                              : plan.partition) = value;
        } else if (!ParseWhole(value, n) || n < -1000000000LL ||
                   (key != "submitted" && n > 1000000000LL)) {
            return false;
        } else if (key == "first") {
            plan.first = int(n), haveFirst = true;
        } else if (key == "last") {
            plan.last = int(n), haveLast = true;
        } else if (key == "chunk") {
            plan.chunk = int(n), haveChunk = true;
        } else if (key == "submitted") {
            plan.submitted = n;
        }
    }
    // Later code loops over the frames and tasks without checking again, so a reversed range, an
    // oversized one or a chunk below 1 is refused here.
    return haveFirst && haveLast && haveChunk && !plan.out.empty() && plan.first >= 0 &&
           plan.last >= plan.first && plan.last - plan.first < kMaxFarmFrames && plan.chunk >= 1;
}

bool ParseTaskResult(const std::string& line, TaskResult& r) {
    const std::vector<std::string> w = Words(line);
    long long start, end;
    // The two times are stored only after all six words have parsed. The smaller fields may
    // already have been overwritten when this returns false, so the caller must then discard the
    // record.
    return w.size() == 6 && ParseSmall(w[0], r.task) && ParseSmall(w[1], r.first) &&
           ParseSmall(w[2], r.last) && ParseSmall(w[3], r.exitCode) && ParseWhole(w[4], start) &&
           ParseWhole(w[5], end) && (r.startNs = start, r.endNs = end, true);
}

std::string ParseWorkDir(const std::string& text) {
    // scontrol gives WorkDir a line of its own, so the path runs to the end
    // of the line, spaces and all.
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const std::size_t start = line.find_first_not_of(' ');
        if (start != std::string::npos && line.compare(start, 8, "WorkDir=") == 0)
            return line.substr(start + 8);
    }
    return {};
}

std::map<int, std::string> ParseSqueue(const std::string& text) {
    std::map<int, std::string> queued;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> w = Words(line);
        // Lines of another shape are skipped, not treated as errors, so a stray message does not
        // spoil the rest of the listing.
        if (w.size() != 2) continue;
        // "3", or a range still held together: "4-7" or "4-7%2".
        const std::string ids = w[0].substr(0, w[0].find('%'));
        const std::size_t dash = ids.find('-');
        int a, b;
        if (dash == std::string::npos) {
            if (!ParseSmall(ids, a)) continue;
            b = a;
        } else if (!ParseSmall(ids.substr(0, dash), a) || !ParseSmall(ids.substr(dash + 1), b) ||
                   a < 0 || b < a || b - a > 1000000) {
            continue;
        }
        for (int t = a; t <= b; ++t) queued[t] = w[1];
    }
    return queued;
}

FarmStatus Summarize(const FarmPlan& plan, const std::vector<bool>& frameExists,
                     const std::vector<TaskResult>& results,
                     const std::map<int, std::string>& queued) {
    FarmStatus s;
    s.frames = plan.last - plan.first + 1;
    for (bool e : frameExists) s.framesDone += e ? 1 : 0;
    s.tasks = plan.Tasks();
    std::map<int, const TaskResult*> byTask;
    // Stores pointers into the caller's list, valid for the length of this call. If a task appears
    // twice, the later entry wins.
    for (const TaskResult& r : results) byTask[r.task] = &r;
    for (int t = 0; t < s.tasks; ++t) {
        // The queue is asked before the result files, because a task that is queued again may
        // still have an old result. "PD" is pending; any other state counts as running. Each task
        // lands in exactly one group, so the four counts add up to the total.
        if (const auto q = queued.find(t); q != queued.end()) {
            ++(q->second == "PD" ? s.pending : s.running);
        } else if (const auto r = byTask.find(t); r != byTask.end() && r->second->exitCode == 0) {
            ++s.done;
        } else {
            // A task that is not queued and has no result gets -1, which FailedLine words as
            // having ended without one.
            const int code = r != byTask.end() ? r->second->exitCode : -1;
            s.failed.push_back({t, plan.TaskFirst(t), plan.TaskLast(t), code});
        }
    }
    return s;
}

std::string StatusText(const std::string& jobName, const FarmStatus& s, const FarmPlan& plan,
                       const std::string& jobFolder) {
    char line[256];
    std::snprintf(line, sizeof line,
                  "job %s: %d of %d frames done; %d tasks: %d done, %d running, %d pending, "
                  "%d failed\n",
                  jobName.c_str(), s.framesDone, s.frames, s.tasks, s.done, s.running, s.pending,
                  int(s.failed.size()));
    std::string text = line;
    if (s.failed.empty()) return text;
    text += "failed tasks:\n";
    for (const FailedTask& f : s.failed) text += FailedLine(f);
    text += "rerun them with: " + RerunLine(s, plan, jobFolder) + "\n";
    return text;
}

std::string ReportText(const FarmPlan& plan, const std::vector<int>& frameState,
                       const FarmStatus& status, int renderedHere, double taskSeconds,
                       const std::string& jobFolder) {
    std::vector<int> missing, unreadable;
    int good = 0;
    for (std::size_t i = 0; i < frameState.size(); ++i) {
        // The list holds states by position, so with first = 100 the entry at index 3 is frame
        // 103. Going through it in order also gives Ranges the sorted lists it needs.
        const int frame = plan.first + int(i);
        if (frameState[i] == 0) ++good;
        if (frameState[i] == 1) missing.push_back(frame);
        if (frameState[i] == 2) unreadable.push_back(frame);
    }
    std::string t = "quellith farm report\n";
    t += "output: " + plan.out + "\n";
    t += "frames: " + std::to_string(plan.first) + "-" + std::to_string(plan.last) + " (" +
         std::to_string(frameState.size()) + ")\n";
    t += "good: " + std::to_string(good) + "\n";
    t += "missing: " + Ranges(missing) + "\n";
    t += "unreadable: " + Ranges(unreadable) + "\n";
    t += "failed tasks: " + std::to_string(status.failed.size()) + "\n";
    for (const FailedTask& f : status.failed) t += FailedLine(f);
    if (!status.failed.empty())
        t += "rerun them with: " + RerunLine(status, plan, jobFolder) + "\n";
    char line[160];
    std::snprintf(line, sizeof line, "rendered by this job: %d frames in %.2f s of task time\n",
                  renderedHere, taskSeconds);
    t += line;
    // Avoids dividing by zero when all frames were already there. Otherwise 30 s of task time over
    // 12 frames prints as 2.500 s per frame.
    if (renderedHere > 0) {
        std::snprintf(line, sizeof line, "time per frame: %.3f s\n", taskSeconds / renderedHere);
        t += line;
    } else {
        t += "time per frame: none rendered\n";
    }
    // Both conditions are needed: a task can fail although all its frames exist and are readable,
    // and a frame can be missing or damaged although its task reported success.
    t += std::string("result: ") +
         (good == int(frameState.size()) && status.failed.empty() ? "complete" : "INCOMPLETE") +
         "\n";
    return t;
}

}  // namespace quellith::host
