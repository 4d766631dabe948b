// The portable side of `quellith farm`: cutting a frame range into array
// tasks, the job script Slurm runs, the job folder's small text files, and
// the status and report built from them. Nothing here runs a program or
// touches the file system, so all of it is tested without a cluster.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quellith::host {

// The longest sequence one job takes: its status and check walk every frame.
inline constexpr int kMaxFarmFrames = 10000000;

// A sequence cut into tasks of `chunk` frames; the last task may be shorter.
struct FarmPlan {
    int first = 0, last = 0, chunk = 1;
    std::string out;                 // absolute output pattern, with its frame number
    std::int64_t submitted = 0;      // nanoseconds since 1970 when the job was submitted
    std::string arrayJob, checkJob;  // Slurm job ids, once submitted
    std::string partition;           // "" = the cluster's default

    int Tasks() const { return (last - first) / chunk + 1; }
    int TaskFirst(int task) const { return first + task * chunk; }
    int TaskLast(int task) const {
        const int end = TaskFirst(task) + chunk - 1;
        return end < last ? end : last;
    }
};

// What the job script needs besides the plan.
struct ScriptInputs {
    std::string jobFolder;                // absolute
    std::string quellith;                 // absolute path of this program
    std::vector<std::string> renderArgs;  // without --frames, --jobs and --skip-existing
};

// `text` as one word for a POSIX shell: unchanged when made only of
// characters the shell never interprets, else in single quotes.
std::string ShellQuote(const std::string& text);

// The job script: run by each array task for its chunk, and with the
// argument "check" by the final job. Every outside string is quoted.
std::string JobScript(const FarmPlan& plan, const ScriptInputs& in);

// sbatch's arguments (without "sbatch") for the array and for the check job
// that waits for it. `maxRunning` 0 = no limit.
std::vector<std::string> ArraySubmitArgs(const FarmPlan& plan, const std::string& jobFolder,
                                         int maxRunning);
std::vector<std::string> CheckSubmitArgs(const FarmPlan& plan, const std::string& arrayJob,
                                         const std::string& jobFolder);

// The job id sbatch --parsable prints ("123" or "123;cluster"); "" when the
// output holds none.
std::string ParseJobId(const std::string& sbatchOutput);

// The job folder's "plan" file. Parsing is false on anything malformed.
std::string PlanText(const FarmPlan& plan);
bool ParsePlan(const std::string& text, FarmPlan& plan);

// One task's result line, written by the job script when `quellith render`
// returns: "TASK FIRST LAST EXIT START_NS END_NS".
struct TaskResult {
    int task = 0, first = 0, last = 0, exitCode = 0;
    std::int64_t startNs = 0, endNs = 0;
};
bool ParseTaskResult(const std::string& line, TaskResult& result);

// The working folder `scontrol show job ID` names ("WorkDir=..."), which for
// a farm job is its job folder; "" when there is none.
std::string ParseWorkDir(const std::string& scontrolOutput);

// Array task id -> squeue's compact state ("R", "PD", "CG", ...), from
// `squeue -h -r -j ID -o "%K %t"`. Ranges such as "4-7%2" count per task.
std::map<int, std::string> ParseSqueue(const std::string& text);

// Where each task stands.
struct FailedTask {
    int task, first, last;
    int exitCode;  // -1 = it ended without writing a result (killed, node lost)
};
struct FarmStatus {
    int framesDone = 0, frames = 0;
    int tasks = 0, done = 0, running = 0, pending = 0;
    std::vector<FailedTask> failed;
};

// `frameExists` holds one flag per frame of the plan; `results` the result
// files found; `queued` what squeue still lists. A task squeue lists is
// running or pending whatever an older result says (it was resubmitted).
FarmStatus Summarize(const FarmPlan& plan, const std::vector<bool>& frameExists,
                     const std::vector<TaskResult>& results,
                     const std::map<int, std::string>& queued);

// "job 12: 6 of 8 frames done; 4 tasks: 2 done, 1 running, 0 pending, 1 failed"
// and one line per failed task with the command that reruns it.
std::string StatusText(const std::string& jobName, const FarmStatus& status, const FarmPlan& plan,
                       const std::string& jobFolder);

// The check job's report. `frameState` per frame: 0 good, 1 missing,
// 2 unreadable; `renderedHere` = frames written since the job was submitted.
std::string ReportText(const FarmPlan& plan, const std::vector<int>& frameState,
                       const FarmStatus& status, int renderedHere, double taskSeconds,
                       const std::string& jobFolder);

}  // namespace quellith::host
