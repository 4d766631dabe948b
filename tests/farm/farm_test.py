#!/usr/bin/env python3
"""`quellith farm` and `render --skip-existing` from the outside.

cli:     options refused with one line, a missing sbatch, --skip-existing
         leaving an existing frame alone.
cluster: (run inside slurm_cluster.sh) an 8-frame sequence in 4 tasks equals a
         local render bit for bit and the report says so; two deleted frames
         are all a resubmission renders; a task with an unreadable layer shows
         in `farm status` and in the report; a rejected submission."""
import argparse
import os
import re
import shutil
import subprocess
import sys
import time

failures = []
# Paths with a space, both quotes and a command substitution: the job script
# must pass them through untouched and run nothing from them.
ODD = "it's a \"farm\" $(touch pwned)"


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL " + what)


def run(*args, env=None):
    return subprocess.run(list(args), capture_output=True, text=True, env=env)


def one_line_error(r, what, needle):
    check(r.returncode != 0, f"{what}: exits non-zero (got {r.returncode})")
    check(r.stderr.count("\n") == 1 and needle in r.stderr, f"{what}: one line with '{needle}' ({r.stderr!r})")


def make_layers(scenes, folder, bad_frame=None):
    os.makedirs(folder, exist_ok=True)
    shapes = ["pill", "lens", "ring"]
    for f in range(1, 9):
        path = f"{folder}/seq_{f:02d}.png"
        if f == bad_frame:
            with open(path, "w") as out:
                out.write("not an image")
        else:
            shutil.copy(f"{scenes}/{shapes[f % 3]}.png", path)


def test_cli(q, scenes, work):
    make_layers(scenes, work)
    base = ["farm", "slurm", "--layer", f"{work}/seq_%02d.png", "--out", f"{work}/o_%04d.png"]
    cases = [
        (["--frames", "1-8", "--chunk", "2", "--bogus", "1"], "unknown option --bogus"),
        (["--frames", "1-8", "--chunk", "0"], "--chunk needs a whole number"),
        (["--frames", "1-8"], "needs --chunk"),
        (["--chunk", "2"], "--frames"),
        (["--frames", "1-8", "--chunk", "2", "--jobs", "2"], "--jobs"),
        (["--frames", "1-8", "--chunk", "2", "--max-running"], "--max-running needs a value"),
        (["--frames", "1-8", "--chunk", "2", "--quality", "best"], "--quality must be one of"),
        (["--frames", "0-20000000", "--chunk", "100"], "at most 10000000 frames"),
    ]
    for extra, needle in cases:
        one_line_error(run(q, *base, *extra), " ".join(extra), needle)
    env = dict(os.environ, PATH=f"{work}/empty-path")
    one_line_error(run(q, *base, "--frames", "1-8", "--chunk", "2", env=env), "no sbatch", "sbatch not found")

    # --dry-run prints the script and the sbatch commands; it needs no
    # sbatch and makes no job folder.
    r = run(q, *base, "--frames", "1-8", "--chunk", "2", "--max-running", "2", "--dry-run", env=env)
    check(r.returncode == 0 and r.stdout.startswith("#!/bin/sh\n") and
          "--frames \"$a-$b\" --skip-existing --jobs 1" in r.stdout and
          re.search(r"^#   sbatch .*--array=0-3%2 .*/job\.sh$", r.stdout, re.M) and
          re.search(r"^#   sbatch .*--dependency=afterany:ARRAY_JOB_ID .*/job\.sh check$", r.stdout, re.M),
          f"--dry-run prints the script and how it is submitted ({r.stdout!r} {r.stderr!r})")
    check(not [n for n in os.listdir(work) if n.startswith("quellith-farm-")], "--dry-run makes no job folder")

    # --skip-existing: an existing frame is left as it is (same inode), a
    # missing one is rendered.
    out = f"{work}/skip_%04d.png"
    r = run(q, "render", "--layer", f"{work}/seq_%02d.png", "--out", out, "--frames", "1-2")
    check(r.returncode == 0, f"a two-frame render works ({r.stderr.strip()})")
    before = os.stat(out % 1)
    os.remove(out % 2)
    r = run(q, "render", "--layer", f"{work}/seq_%02d.png", "--out", out, "--frames", "1-2", "--skip-existing")
    check(r.returncode == 0 and os.path.exists(out % 2), "--skip-existing renders the missing frame")
    after = os.stat(out % 1)
    check((before.st_ino, before.st_mtime_ns) == (after.st_ino, after.st_mtime_ns),
          "--skip-existing leaves the existing frame alone")


def squeue_has(job):
    r = run("squeue", "-h", "-j", job, "-o", "%i")
    return r.returncode == 0 and r.stdout.strip() != ""


def submit(q, args, what, while_queued=None):
    r = run(q, "farm", "slurm", *args)
    check(r.returncode == 0, f"{what}: submits ({r.stderr.strip()})")
    m = re.search(r"^submitted job (\d+): .*check job (\d+)$", r.stdout, re.M)
    folder = re.search(r"^job folder: (.*)$", r.stdout, re.M)
    check(m and folder and f"quellith farm status {m.group(1) if m else ''}" in r.stdout,
          f"{what}: prints the job ids, the folder and how to follow ({r.stdout!r})")
    if not (m and folder):
        return None, None
    array, check_job = m.group(1), m.group(2)
    if while_queued:
        while_queued(array)
    deadline = time.time() + 180
    while time.time() < deadline and (squeue_has(array) or squeue_has(check_job)):
        time.sleep(0.25)
    check(time.time() < deadline, f"{what}: the jobs finish within three minutes")
    return array, folder.group(1)


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def report_of(folder):
    text = (read(f"{folder}/report.txt") or b"").decode()
    return dict(line.split(": ", 1) for line in text.splitlines() if ": " in line and not line.startswith(" "))


def test_cluster(q, scenes, work):
    odd = f"{work}/{ODD}"
    make_layers(scenes, odd)
    render = ["--layer", f"{odd}/seq_%02d.png", "--source", f"{scenes}/background.png",
              "--quality", "high", "--shadow", "--frames", "1-8"]
    r = run(q, "render", *render, "--out", f"{odd}/ref_%04d.png")
    check(r.returncode == 0, f"the local reference renders ({r.stderr.strip()})")

    # Relative paths, run from the odd folder: the job must make them absolute.
    os.chdir(odd)
    args = ["--layer", "seq_%02d.png", "--source", f"{scenes}/background.png", "--quality", "high",
            "--shadow", "--frames", "1-8", "--out", "frame_%04d.png", "--chunk", "2", "--max-running", "3"]
    array, folder = submit(q, args, "8 frames in 4 tasks")
    if not array:
        return
    for f in range(1, 9):
        check(read(f"frame_{f:04d}.png") == read(f"ref_{f:04d}.png") is not None,
              f"frame {f} equals the local render bit for bit")
    rep = report_of(folder)
    check((rep.get("frames"), rep.get("good"), rep.get("missing"), rep.get("failed tasks"),
           rep.get("result")) == ("1-8 (8)", "8", "none", "0", "complete"), f"the report is complete ({rep})")
    check(rep.get("rendered by this job", "").startswith("8 frames") and
          re.match(r"\d+\.\d{3} s$", rep.get("time per frame", "")), f"the report times 8 frames ({rep})")
    st = run(q, "farm", "status", array)
    check(st.returncode == 0 and st.stdout.splitlines()[0] ==
          f"job {array}: 8 of 8 frames done; 4 tasks: 4 done, 0 running, 0 pending, 0 failed",
          f"farm status sums up the finished job ({st.stdout!r} {st.stderr!r})")
    # Without the submitting machine's record, Slurm names the job folder.
    shutil.rmtree(os.path.join(os.environ["HOME"], ".quellith"))
    st2 = run(q, "farm", "status", array)
    check(st2.stdout == st.stdout, f"farm status finds the job through scontrol ({st2.stdout!r} {st2.stderr!r})")
    one_line_error(run(q, "farm", "status", str(int(array) + 1000)), "an unknown job id", "no record of job")
    check(not os.path.exists("pwned") and not os.path.exists(f"{folder}/pwned"),
          "nothing in a path is run by the shell")

    # Resubmission after losing two frames renders those two only.
    stamps = {f: os.stat(f"frame_{f:04d}.png") for f in range(1, 9)}
    os.remove("frame_0003.png")
    os.remove("frame_0007.png")
    array2, folder2 = submit(q, args, "resubmission")
    if not array2:
        return
    for f in range(1, 9):
        now = os.stat(f"frame_{f:04d}.png")
        same = (now.st_ino, now.st_mtime_ns) == (stamps[f].st_ino, stamps[f].st_mtime_ns)
        check(same == (f not in (3, 7)), f"frame {f} is {'rendered again' if f in (3, 7) else 'left alone'}")
        check(read(f"frame_{f:04d}.png") == read(f"ref_{f:04d}.png"), f"frame {f} is still exact")
    rep = report_of(folder2)
    check(rep.get("rendered by this job", "").startswith("2 frames") and rep.get("result") == "complete",
          f"the second report counts the two frames ({rep})")

    # A task with an unreadable layer fails; status and report name it.
    bad = f"{work}/bad"
    make_layers(scenes, bad, bad_frame=6)
    args = ["--layer", f"{bad}/seq_%02d.png", "--frames", "1-8", "--out", f"{bad}/out_%04d.png", "--chunk", "2",
            "--partition", "test"]

    def live_status(job):
        # One task at a time, each well over the time this takes: some are
        # still queued or running, none has failed yet.
        st = run(q, "farm", "status", job)
        m = re.match(r"job \d+: (\d) of 8 frames done; 4 tasks: (\d) done, (\d) running, (\d) pending, 0 failed$",
                     st.stdout.splitlines()[0] if st.stdout else "")
        check(m and int(m.group(3)) + int(m.group(4)) >= 1 and sum(int(g) for g in m.groups()[1:]) == 4,
              f"farm status of a queued job ({st.stdout!r} {st.stderr!r})")

    array3, folder3 = submit(q, args + ["--max-running", "1"], "a failing task", live_status)
    if not array3:
        return
    st = run(q, "farm", "status", array3)
    lines = st.stdout.splitlines()
    check(lines and lines[0] == f"job {array3}: 7 of 8 frames done; 4 tasks: 3 done, 0 running, 0 pending, 1 failed",
          f"farm status counts the failed task ({st.stdout!r} {st.stderr!r})")
    check("  task 2, frames 5-6: exit 1" in lines and any(l.startswith("rerun them with: ") and "--array=2 " in l for l in lines),
          f"farm status names the failed range and how to rerun it ({st.stdout!r})")
    rep = report_of(folder3)
    check((rep.get("good"), rep.get("missing"), rep.get("failed tasks"), rep.get("result")) ==
          ("7", "6", "1", "INCOMPLETE"), f"the report shows the failure ({rep})")
    check("  task 2, frames 5-6: exit 1" in (read(f"{folder3}/report.txt") or b"").decode(),
          "the report names the failed task")

    # The printed command reruns the failed task into the same job folder,
    # and checks the job again once it has ended: the report is rewritten.
    rerun = [l for l in lines if l.startswith("rerun them with: ")]
    check(rerun and "--partition=test" in rerun[0], f"the rerun command keeps the partition ({rerun})")
    log = (read(f"{folder3}/logs/task-2.log") or b"").decode()
    check("cannot read layer" in log and "seq_06.png" in log, f"the task log says why ({log!r})")
    if rerun:
        shutil.copy(f"{scenes}/pill.png", f"{bad}/seq_06.png")
        r = run("sh", "-c", rerun[0][len("rerun them with: "):])
        m = re.search(r"Submitted batch job (\d+)", r.stdout)
        check(r.returncode == 0 and m, f"the rerun command submits ({r.stdout!r} {r.stderr!r})")
        deadline = time.time() + 120
        while m and time.time() < deadline and squeue_has(m.group(1)):
            time.sleep(0.25)
        st = run(q, "farm", "status", array3)
        check(st.stdout == f"job {array3}: 8 of 8 frames done; 4 tasks: 4 done, 0 running, 0 pending, 0 failed\n",
              f"after the rerun farm status shows every frame ({st.stdout!r} {st.stderr!r})")
        rep = report_of(folder3)
        check((rep.get("good"), rep.get("missing"), rep.get("failed tasks"), rep.get("result")) ==
              ("8", "none", "0", "complete"), f"after the rerun the report is complete ({rep})")

    folders = sorted(os.listdir(bad))
    one_line_error(run(q, "farm", "slurm", *args, "--partition", "nosuch"), "unknown partition",
                   "sbatch rejected the job")
    check(sorted(os.listdir(bad)) == folders, "a rejected submission leaves no job folder")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("part", choices=["cli", "cluster"])
    ap.add_argument("--quellith", required=True)
    ap.add_argument("--scenes", required=True)
    ap.add_argument("--work", required=True)
    a = ap.parse_args()
    shutil.rmtree(a.work, ignore_errors=True)
    os.makedirs(a.work)
    (test_cli if a.part == "cli" else test_cluster)(a.quellith, a.scenes, a.work)
    print(f"{len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
