/*
 * Submits a numbered frame sequence to Slurm, and later reports on it from the files the tasks
 * leave behind. RunFarm dispatches to three commands that share no memory: the job folder on disk
 * is their common state, holding the script, the plan, and one result file per finished task.
 * FarmSlurm validates the options, writes the folder, then submits the array job and a check job
 * that depends on it. FarmStatusCommand and FarmCheck both go through LoadJob and Summarize, but
 * status also asks the queue, while check decodes the frames and writes the report. The plan must
 * be on disk before the first sbatch call, and it is written again once the job ids are known.
 */
#include "farm/farm_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/frame_pattern.h"
#include "core/plugin_host.h"
#include "core/render_options.h"
#include "farm/farm_plan.h"
#include "farm/farm_process.h"
#include "io/image_io.h"

namespace quellith::host {

namespace {

constexpr int kExitFailure = 1;
// Separates bad arguments from failures met while working, so a calling script can tell the two
// apart by exit code.
constexpr int kExitUsage = 2;

// The `check` command is accepted by RunFarm but not listed here, because it is the job script
// that calls it.
const char kFarmUsage[] =
    "usage: quellith farm slurm [render options] --frames A-B --chunk N [--partition P]\n"
    "                           [--max-running K] [--dry-run]\n"
    "       quellith farm status JOBID|JOB_FOLDER\n"
    "\n"
    "  slurm    submits a Slurm job array, one task per chunk of N frames (each task runs\n"
    "           `quellith render ... --frames A-B --skip-existing` on one CPU), and a job\n"
    "           that checks every frame once all tasks have ended (JOB_FOLDER/report.txt).\n"
    "           The job folder is made beside the output frames.\n"
    "  --max-running K   at most K tasks at once\n"
    "  --dry-run         print the job script and the sbatch commands; submit nothing\n"
    "  status   frames done, tasks running, pending and failed, and how to rerun failures\n";

int Fail(const std::string& message, int code) {
    std::fprintf(stderr, "quellith: %s\n", message.c_str());
    return code;
}

// Expects an absolute path. "/a/b.png" gives "/a", and "/b.png" gives "/" rather than an empty
// string. Without any slash the path comes back unchanged.
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Tasks run with the job folder as their working folder, so relative paths from the submitting
// shell have to be fixed here. The path is joined as text: "..", "." and symbolic links stay as
// they are, and the file need not exist.
std::string Absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    std::vector<char> buf(4096);
    while (!getcwd(buf.data(), buf.size())) {
        // ERANGE means the buffer was too small, so it doubles and tries again. Any other error,
        // or a buffer already above 1 MiB, ends the loop with an exception.
        if (errno != ERANGE || buf.size() > (1u << 20))
            throw HostError("cannot read the current folder");
        buf.resize(buf.size() * 2);
    }
    std::string cwd = buf.data();
    return cwd + (cwd == "/" ? "" : "/") + path;
}

std::string ThisProgram() {
    std::vector<char> buf(4096);
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    // readlink adds no terminator and cuts long targets silently, so a result that fills the whole
    // space offered is treated as possibly truncated and refused.
    if (n <= 0 || std::size_t(n) >= buf.size() - 1) throw HostError("cannot find this program");
    return std::string(buf.data(), std::size_t(n));
}

// Wall-clock time since the epoch, because it is compared with file modification times and with
// the `date +%s%N` stamps that tasks write on other machines. A monotonic clock would not be
// comparable.
std::int64_t NowNs() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

bool IsFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Reads a small regular file; false when missing, not regular or too long.
bool ReadSmallFile(const std::string& path, std::size_t maxBytes, std::string& text) {
    // O_NONBLOCK keeps the open from hanging when the path is a FIFO with no writer. The type and
    // size are then checked on the open descriptor, so they describe the very file that is read.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && std::size_t(st.st_size) <= maxBytes;
    if (ok) {
        text.assign(std::size_t(st.st_size), '\0');
        std::size_t got = 0;
        while (ok && got < text.size()) {
            const ssize_t n = read(fd, &text[got], text.size() - got);
            if (n < 0 && errno == EINTR) continue;
            // A read of zero bytes before the expected size means that the file shrank meanwhile.
            // That counts as failure, so a caller does not get half a plan or result.
            ok = n > 0;
            if (ok) got += std::size_t(n);
        }
    }
    close(fd);
    return ok;
}

// Writes `text` to a fresh temporary file beside `path` and renames it over
// `path`; the temporary name is never followed if something planted it.
bool WriteFileAtomic(const std::string& path, const std::string& text, mode_t mode,
                     std::string& error) {
    // The temporary file sits in the same folder as the target because rename is atomic only
    // within one file system. The process id keeps concurrent writers on one machine apart.
    const std::string temp = path + ".tmp" + std::to_string(getpid());
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    std::size_t put = 0;
    bool ok = true;
    while (ok && put < text.size()) {
        const ssize_t n = write(fd, text.data() + put, text.size() - put);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) put += std::size_t(n);
    }
    // close comes first in the expression so that the descriptor is released even after a failed
    // write. Its result matters too, since network file systems may report a write error only at
    // this point.
    ok = (close(fd) == 0) && ok;
    // The mode given to open is reduced by the umask, so it is set again here, before the rename
    // makes the file visible under its final name. Readers therefore see either the old content or
    // the complete new one.
    if (ok && fchmodat(AT_FDCWD, temp.c_str(), mode, 0) == 0 &&
        std::rename(temp.c_str(), path.c_str()) == 0)
        return true;
    error = "cannot write " + path + ": " + std::strerror(errno);
    unlink(temp.c_str());
    return false;
}

// The last line a failed scheduler command printed, without its own prefix.
std::string LastLine(const std::string& output) {
    std::string text = output;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // When there is no newline left, the whole text is the last line.
    std::string line =
        text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
    // "sbatch: error: why" -> "why"
    for (const char* prefix : {"sbatch: ", "squeue: ", "error: ", "fatal: "})
        if (line.rfind(prefix, 0) == 0) line = line.substr(std::strlen(prefix));
    return line.empty() ? "no message" : line;
}

// Builds text for the user to read or paste, as in the dry run. The program name is left unquoted,
// while each argument goes through ShellQuote.
std::string CommandLine(const std::string& program, const std::vector<std::string>& args) {
    std::string line = program;
    for (const std::string& a : args) line += " " + ShellQuote(a);
    return line;
}

// --- farm slurm ------------------------------------------------------------

struct SlurmRequest {
    // Zero means the option was not given. For the chunk size FarmSlurm turns that into an error,
    // and for the running limit it means no limit. ParseWholeOption accepts nothing below 1, so a
    // user cannot enter zero.
    int chunk = 0, maxRunning = 0;
    std::string partition;
    bool dryRun = false;
    std::vector<std::string> renderArgs;  // as given
};

bool ParseWholeOption(const std::string& option, const std::string& text, int& v,
                      std::string& error) {
    char* end = nullptr;
    const long n = std::strtol(text.c_str(), &end, 10);
    // The first character must be a digit, which rules out the leading spaces and signs that
    // strtol would accept. A number too long for the type comes back as the largest long and then
    // fails the upper limit. "12x" stops at the x, so the end check refuses it.
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])) ||
        end != text.c_str() + text.size() || n < 1 || n > 1000000) {
        error = option + " needs a whole number from 1 to 1000000, not \"" + text + "\"";
        return false;
    }
    v = int(n);
    return true;
}

// Takes the farm's own options out of `args`; the rest are render options.
bool ParseSlurmRequest(const std::vector<std::string>& args, SlurmRequest& req,
                       std::string& error) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i], text;
        bool inlineValue = false;
        // Both "--chunk=10" and "--chunk 10" are accepted. The split happens at the first '=', so
        // a value may itself contain that character.
        if (const std::size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != name.npos) {
            text = name.substr(eq + 1);
            name = name.substr(0, eq);
            inlineValue = true;
        }
        const bool takesValue =
            name == "--chunk" || name == "--partition" || name == "--max-running";
        if (name == "--dry-run") {
            if (inlineValue) {
                error = "--dry-run takes no value";
                return false;
            }
            req.dryRun = true;
            continue;
        }
        if (!takesValue) {
            // The argument is passed on whole, including any "=value" part, and the values of
            // render options arrive here as arguments of their own. Their order is kept, so
            // ParseRenderOptions sees them just as the user typed them.
            req.renderArgs.push_back(args[i]);
            continue;
        }
        if (!inlineValue) {
            if (i + 1 >= args.size()) {
                error = name + " needs a value";
                return false;
            }
            // Advancing i consumes the value, so the loop does not look at it again as an option.
            text = args[++i];
        }
        if (name == "--partition") {
            // Names (or a comma-separated list) as Slurm spells them; nothing
            // that could reach a line of the job folder's files.
            bool ok = !text.empty() && text[0] != '-';
            for (char c : text)
                ok = ok && (std::isalnum(static_cast<unsigned char>(c)) ||
                            std::string("_.,-").find(c) != std::string::npos);
            if (!ok) {
                error = "--partition needs a partition name, not \"" + text + "\"";
                return false;
            }
            req.partition = text;
        } else if (!ParseWholeOption(name, text, name == "--chunk" ? req.chunk : req.maxRunning,
                                     error)) {
            return false;
        }
    }
    return true;
}

// The render options as each task passes them: paths made absolute, and
// --frames, --skip-existing left to the job script. The options were
// validated already, so every value-taking option has its value.
std::vector<std::string> TaskRenderArgs(const Plugin& plugin,
                                        const std::vector<std::string>& args) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // Dropping two characters relies on each argument visited here being an option that starts
        // with "--". Separate values are skipped further down, and the earlier parse has refused
        // malformed input.
        std::string name = args[i].substr(2), value;
        bool inlineValue = false;
        if (const std::size_t eq = name.find('='); eq != name.npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            inlineValue = true;
        }
        // An option is a flag when the render parser accepts it alone.
        RenderOptions probe;
        std::string ignored;
        // The probe supplies the layer, source and output options, then puts the option under test
        // last with nothing after it. One that needs a value fails to parse there, one that stands
        // alone succeeds. New render flags are thus recognised without a second list to maintain.
        const bool flag = ParseRenderOptions(
            plugin, {"--layer", "l", "--source", "s", "--out", "o", "--" + name}, probe, ignored);
        // The value must be consumed before the dropped names are tested. Otherwise "--frames
        // 1-50" would lose its name but leave "1-50" to be read as the next option.
        if (!flag && !inlineValue && i + 1 < args.size()) value = args[++i];
        if (name == "frames" || name == "skip-existing") continue;
        out.push_back("--" + name);
        const bool isPath =
            name == "layer" || name == "source" || name == "out" || name == "plugin";
        // Name and value become two separate words whichever form the user typed. Only the four
        // path options are made absolute; other values pass through untouched.
        if (!flag) out.push_back(isPath ? Absolute(value) : value);
    }
    return out;
}

// The name carries the UTC time to the second. Two submissions within the same second would
// collide, so an existing name gets "-2", then "-3" and so on. The folder is not created here: the
// later mkdir is what claims the name, and it fails if another process took it in between.
std::string NewJobFolderName(const std::string& parent) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    const std::string base = parent + (parent == "/" ? "" : "/") + "quellith-farm-" + stamp;
    std::string name = base;
    for (int n = 2; n < 1000 && access(name.c_str(), F_OK) == 0; ++n)
        name = base + "-" + std::to_string(n);
    return name;
}

// Remembers which folder a job writes to, so that `farm status JOBID` finds it.
std::string RegistryPath(const std::string& jobId) {
    // Without a home folder the result is empty. Callers take that to mean there is no registry:
    // submission skips the record, and status goes on to ask Slurm.
    const char* home = std::getenv("HOME");
    if (!home || !*home) return {};
    return std::string(home) + "/.quellith/farm/" + jobId;
}

// Removes what a submission that did not go through left in its job folder.
struct JobFolderGuard {
    std::string folder;
    bool keep = false;
    // Runs on each early return of FarmSlurm after the folder was made, until keep is set.
    // Subfolders go before the job folder, because rmdir removes only empty folders. For the same
    // reason a folder holding anything unexpected stays in place.
    ~JobFolderGuard() {
        if (keep || folder.empty()) return;
        for (const char* name : {"/job.sh", "/plan"}) unlink((folder + name).c_str());
        for (const char* name : {"/logs", "/tasks", ""}) rmdir((folder + name).c_str());
    }
};

int FarmSlurm(const std::vector<std::string>& args) {
    SlurmRequest req;
    std::string error;
    // Help is looked for before anything is parsed or loaded, so it works without a plug-in and
    // with otherwise incomplete options.
    for (const std::string& a : args)
        if (a == "-h" || a == "--help") {
            std::fputs(kFarmUsage, stdout);
            return 0;
        }
    if (!ParseSlurmRequest(args, req, error)) return Fail(error, kExitUsage);

    // The plug-in has to be loaded before the render options can be parsed, because it registers
    // the effect parameters they are checked against.
    std::string pluginPath = FindPluginOption(req.renderArgs);
    if (pluginPath.empty()) pluginPath = DefaultPluginPath();
    if (pluginPath.empty())
        return Fail("cannot find the plug-in beside this program", kExitFailure);
    const std::unique_ptr<Plugin> plugin = Plugin::Load(pluginPath);
    RenderOptions options;
    if (!ParseRenderOptions(*plugin, req.renderArgs, options, error))
        return Fail(error, kExitUsage);
    if (!options.haveFrames) return Fail("farm slurm needs --frames A-B", kExitUsage);
    if (req.chunk == 0) return Fail("farm slurm needs --chunk N (frames per task)", kExitUsage);
    // This is a difference and not a count: with a limit of N, a range of exactly N frames has a
    // difference of N - 1 and passes.
    if (options.lastFrame - options.firstFrame >= kMaxFarmFrames)
        return Fail(
            "farm slurm takes at most " + std::to_string(kMaxFarmFrames) + " frames at once",
            kExitUsage);
    // The job script appends its own `--jobs 1`, matching the single CPU each task requests from
    // Slurm.
    if (options.jobs)
        return Fail("--jobs is not for farm: each task renders on one CPU", kExitUsage);

    FarmPlan plan;
    plan.first = options.firstFrame;
    plan.last = options.lastFrame;
    plan.chunk = req.chunk;
    plan.partition = req.partition;
    plan.out = Absolute(options.out);
    // The plan file stores one entry per line, so a path containing a line break could not be read
    // back by ParsePlan.
    if (plan.out.find('\n') != std::string::npos || plan.out.find('\r') != std::string::npos)
        return Fail("the output path holds a line break", kExitUsage);
    const std::string outFolder = FolderOf(plan.out);
    if (!IsFolder(outFolder))
        return Fail("the output folder " + outFolder + " does not exist", kExitFailure);

    ScriptInputs in;
    // Script and arguments are built before anything is created, so the dry run prints the same
    // text that a real submission would save, and leaves no folder behind.
    in.jobFolder = NewJobFolderName(outFolder);
    in.quellith = ThisProgram();
    in.renderArgs = TaskRenderArgs(*plugin, req.renderArgs);
    const std::string script = JobScript(plan, in);
    const std::vector<std::string> arrayArgs = ArraySubmitArgs(plan, in.jobFolder, req.maxRunning);

    if (req.dryRun) {
        std::fputs(script.c_str(), stdout);
        std::printf("\n# Saved as %s (with logs/ and tasks/ beside it), it is submitted with\n",
                    ShellQuote(in.jobFolder + "/job.sh").c_str());
        std::printf("#   %s\n", CommandLine("sbatch", arrayArgs).c_str());
        std::printf(
            "#   %s\n",
            CommandLine("sbatch", CheckSubmitArgs(plan, "ARRAY_JOB_ID", in.jobFolder)).c_str());
        return 0;
    }

    if (mkdir(in.jobFolder.c_str(), 0755) != 0)
        return Fail("cannot make " + in.jobFolder + ": " + std::strerror(errno), kExitFailure);
    // From here a plain return is enough to clean up.
    JobFolderGuard guard{in.jobFolder};
    for (const std::string& folder : {in.jobFolder + "/logs", in.jobFolder + "/tasks"})
        if (mkdir(folder.c_str(), 0755) != 0)
            return Fail("cannot make " + folder + ": " + std::strerror(errno), kExitFailure);
    // Taken before submission, so frames and results produced by these tasks carry later times.
    // FarmCheck relies on this to tell new work from old.
    plan.submitted = NowNs();
    // Both files must exist before sbatch runs, because a task may start at once. This first plan
    // has no job ids yet, and that is enough for FarmCheck, which does not use them.
    if (!WriteFileAtomic(in.jobFolder + "/job.sh", script, 0755, error) ||
        !WriteFileAtomic(in.jobFolder + "/plan", PlanText(plan), 0644, error))
        return Fail(error, kExitFailure);

    std::string output;
    int code = 0;
    if (!RunProgram("sbatch", arrayArgs, output, code, error)) return Fail(error, kExitFailure);
    plan.arrayJob = ParseJobId(output);
    // Exit code zero is not enough: without a job id there is nothing to attach the check job to,
    // nor to cancel.
    if (code != 0 || plan.arrayJob.empty())
        return Fail("sbatch rejected the job: " + LastLine(output), kExitFailure);

    const std::vector<std::string> checkArgs = CheckSubmitArgs(plan, plan.arrayJob, in.jobFolder);
    // The conditions run left to right, so the id is parsed only after sbatch has run with exit
    // code zero. An empty id counts as a rejection.
    if (!RunProgram("sbatch", checkArgs, output, code, error) || code != 0 ||
        (plan.checkJob = ParseJobId(output)).empty()) {
        const std::string why = error.empty() ? LastLine(output) : error;
        std::string ignored;
        int ignoredCode;
        // The array is already queued at this point and would run with no final check, in a folder
        // the guard is about to remove, so it is cancelled. The outcome is ignored, because the
        // message to the user concerns the check job.
        RunProgram("scancel", {plan.arrayJob}, ignored, ignoredCode, ignored);
        return Fail("sbatch rejected the check job (" + why + "); cancelled job " + plan.arrayJob,
                    kExitFailure);
    }
    guard.keep = true;  // the jobs are queued: they write into the folder
    // Replaces the first plan with one that includes both job ids, which FarmStatusCommand needs
    // to query the queue and to recognise the id it was given. If this fails the folder still
    // stays.
    if (!WriteFileAtomic(in.jobFolder + "/plan", PlanText(plan), 0644, error))
        return Fail(error, kExitFailure);

    const std::string record = RegistryPath(plan.arrayJob);
    std::string recordError;
    if (!record.empty()) {
        // For "$HOME/.quellith/farm/123" the two steps up give "$HOME/.quellith". The mkdir
        // results are ignored since the folders usually exist already; a real problem shows up
        // when the record is written.
        const std::string home = FolderOf(FolderOf(record));
        mkdir(home.c_str(), 0755);
        mkdir(FolderOf(record).c_str(), 0755);
        // The jobs are already queued, so a failure here prints a note and does not change the
        // exit code. The job folder itself still works as an argument to status.
        if (!WriteFileAtomic(record, in.jobFolder + "\n", 0644, recordError))
            std::fprintf(stderr, "quellith: note: %s; give the job folder to farm status\n",
                         recordError.c_str());
    }

    std::printf("submitted job %s: %d tasks of up to %d frames (frames %d-%d); check job %s\n",
                plan.arrayJob.c_str(), plan.Tasks(), plan.chunk, plan.first, plan.last,
                plan.checkJob.c_str());
    std::printf("job folder: %s\n", in.jobFolder.c_str());
    std::printf("follow it:  squeue -j %s,%s\n", plan.arrayJob.c_str(), plan.checkJob.c_str());
    std::printf("            quellith farm status %s\n", plan.arrayJob.c_str());
    std::printf("report:     %s\n", (in.jobFolder + "/report.txt").c_str());
    return 0;
}

// --- farm status and check -------------------------------------------------

bool LoadJob(const std::string& folder, FarmPlan& plan, std::vector<TaskResult>& results,
             std::string& error) {
    std::string text;
    if (!ReadSmallFile(folder + "/plan", 64 * 1024, text) || !ParsePlan(text, plan)) {
        error = folder + " is not a farm job folder (no readable plan)";
        return false;
    }
    results.clear();
    for (int t = 0; t < plan.Tasks(); ++t) {
        TaskResult r;
        // A missing or malformed result is normal for a task that is waiting, running or was
        // killed, so it is skipped and Summarize draws the conclusion. The number inside must
        // match the file name, which keeps a misplaced file from being credited to another task.
        if (ReadSmallFile(folder + "/tasks/" + std::to_string(t) + ".result", 1024, text) &&
            ParseTaskResult(text, r) && r.task == t)
            results.push_back(r);
    }
    return true;
}

bool ResolveJobFolder(const std::string& what, std::string& folder, std::string& error) {
    bool digits = !what.empty();
    for (char c : what) digits = digits && std::isdigit(static_cast<unsigned char>(c));
    // An existing folder wins even when its name is all digits, so "2024" names a folder if there
    // is one and a job id otherwise. Text that is neither is still treated as a path, and LoadJob
    // then reports it.
    if (!digits || IsFolder(what)) {
        folder = Absolute(what);
        return true;
    }
    std::string text;
    const std::string record = RegistryPath(what);
    if (!record.empty() && ReadSmallFile(record, 8192, text)) {
        while (!text.empty() && text.back() == '\n') text.pop_back();
        // FarmSlurm ends the record with a newline, which has been stripped by now; the remaining
        // text is the absolute job folder.
        folder = text;
        return true;
    }
    // Submitted elsewhere: Slurm still knows the job's folder for a while
    // after it ends (MinJobAge).
    int code = 0;
    std::string why;
    // This works because the jobs are submitted with --chdir set to the job folder, so the working
    // folder Slurm reports is the one wanted.
    if (RunProgram("scontrol", {"show", "job", what}, text, code, why) && code == 0 &&
        !(folder = ParseWorkDir(text)).empty())
        return true;
    error = "no record of job " + what +
            " (under $HOME/.quellith/farm or in Slurm); give its job folder";
    return false;
}

int FarmStatusCommand(const std::vector<std::string>& args) {
    if (args.size() != 1) return Fail("farm status takes one JOBID or job folder", kExitUsage);
    std::string folder, error;
    FarmPlan plan;
    std::vector<TaskResult> results;
    if (!ResolveJobFolder(args[0], folder, error) || !LoadJob(folder, plan, results, error))
        return Fail(error, kExitFailure);
    // Slurm may know an id that belongs to some other job, so a folder found through an id is
    // accepted only if its plan names that id. The check job's id is as good as the array's.
    // Folder arguments skip this test.
    const bool isId = args[0].find('/') == std::string::npos && !IsFolder(args[0]);
    if (isId && args[0] != plan.arrayJob && args[0] != plan.checkJob)
        return Fail("job " + args[0] + " is not a quellith farm job", kExitFailure);

    // Stays empty when the plan has no array id or the job has left the queue. Summarize then
    // judges the tasks by their result files alone.
    std::map<int, std::string> queued;
    if (!plan.arrayJob.empty()) {
        std::string output;
        int code = 0;
        // Asks for one line per array task, holding its index and short state code, which is the
        // two-word form ParseSqueue expects.
        if (!RunProgram("squeue", {"-h", "-r", "-j", plan.arrayJob, "-o", "%K %t"}, output, code,
                        error))
            return Fail(error, kExitFailure);
        // A job that has left the queue is "invalid" to squeue: nothing queued.
        if (code != 0 && output.find("Invalid job id") == std::string::npos)
            return Fail("squeue failed: " + LastLine(output), kExitFailure);
        if (code == 0) queued = ParseSqueue(output);
    }
    // Entry i stands for frame first + i. Status only looks for the file, which keeps it quick on
    // long sequences; opening the images is left to FarmCheck.
    std::vector<bool> exists;
    for (int f = plan.first; f <= plan.last; ++f)
        exists.push_back(access(FramePath(plan.out, f).c_str(), F_OK) == 0);
    const FarmStatus status = Summarize(plan, exists, results, queued);
    const std::string name = plan.arrayJob.empty() ? folder : plan.arrayJob;
    std::fputs(StatusText(name, status, plan, folder).c_str(), stdout);
    return 0;
}

int FarmCheck(const std::vector<std::string>& args) {
    if (args.size() != 1) return Fail("farm check takes one job folder", kExitUsage);
    const std::string folder = Absolute(args[0]);
    std::string error;
    FarmPlan plan;
    std::vector<TaskResult> results;
    if (!LoadJob(folder, plan, results, error)) return Fail(error, kExitFailure);

    // Both lists run parallel to the frame range. The state codes are those ReportText reads: 0
    // for good, 1 for missing, 2 for present but unreadable.
    std::vector<int> state;
    std::vector<bool> exists;
    int renderedHere = 0;
    Image image;
    for (int f = plan.first; f <= plan.last; ++f) {
        const std::string path = FramePath(plan.out, f);
        struct stat st;
        std::string why;
        const bool present = stat(path.c_str(), &st) == 0;
        const bool good = present && ReadImage(path, image, why);
        state.push_back(good ? 0 : present ? 2 : 1);
        exists.push_back(present);
        const std::int64_t mtime =
            std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        // Frames that existed before submission are skipped by the tasks and keep their older
        // times. Leaving them out stops them from lowering the reported time per frame.
        if (good && mtime >= plan.submitted) ++renderedHere;
    }
    double taskSeconds = 0;
    // Results that began before this submission, or whose end precedes their start, add nothing. A
    // task running from 5000000000 to 7500000000 ns past some point adds 2.5 s.
    for (const TaskResult& r : results)
        if (r.startNs >= plan.submitted && r.endNs >= r.startNs)
            taskSeconds += double(r.endNs - r.startNs) * 1e-9;
    // An empty queue is passed because this job starts after all array tasks have ended. A task
    // without a result file is therefore counted as failed, not as waiting.
    const FarmStatus status = Summarize(plan, exists, results, {});
    const std::string report = ReportText(plan, state, status, renderedHere, taskSeconds, folder);
    if (!WriteFileAtomic(folder + "/report.txt", report, 0644, error))
        return Fail(error, kExitFailure);
    std::fputs(report.c_str(), stdout);
    // The exit code is read from the report's own wording, so changing the result line in
    // ReportText changes what this command returns. "INCOMPLETE" does not match, because the
    // search is case-sensitive.
    return report.find("result: complete") != std::string::npos ? 0 : kExitFailure;
}

}  // namespace

// A missing command prints the usage on standard error and counts as misuse, while asking for help
// prints the same text on standard output and succeeds.
int RunFarm(const std::vector<std::string>& args) {
    if (args.empty() || args[0] == "-h" || args[0] == "--help") {
        std::fputs(kFarmUsage, args.empty() ? stderr : stdout);
        return args.empty() ? kExitUsage : 0;
    }
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (args[0] == "slurm") return FarmSlurm(rest);
    if (args[0] == "status") return FarmStatusCommand(rest);
    if (args[0] == "check") return FarmCheck(rest);
    return Fail("unknown farm command \"" + args[0] + "\" (slurm or status)", kExitUsage);
}

}  // namespace quellith::host
