#!/usr/bin/env bash
# Starts a single-node Slurm cluster (munge, slurmctld, slurmd) with its own
# key, sockets, ports and state under WORK, runs the given test command
# against it, and stops the three daemons by their process ids on every exit.
#   slurm_cluster.sh WORK COMMAND [ARGS...]
# Exits 77 (skipped) when not root or when the Slurm or munge programs are missing.
set -uo pipefail
work="$1"
shift

if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: the test cluster runs its daemons as root"
  exit 77
fi
for program in munged munge slurmctld slurmd sbatch squeue sinfo; do
  if ! PATH="$PATH:/usr/sbin:/sbin" command -v "$program" >/dev/null; then
    echo "skipped: $program is not installed (apt-get install slurm-wlm munge)"
    exit 77
  fi
done
export PATH="$PATH:/usr/sbin:/sbin"

rm -rf "$work"
mkdir -p "$work/state" "$work/log"
# Sockets live in a short folder under /tmp: socket paths are limited to
# about 100 bytes, and munged wants its socket folder open to every user,
# which a build folder under a private home is not.
run="$(mktemp -d /tmp/quellith-slurm.XXXXXX)"
mkdir -p "$run/spool"
chmod 755 "$run"

pids=()
stop() {
  local status=$?
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  rm -rf "$run"
  exit "$status"
}
trap stop EXIT
trap 'exit 130' INT TERM

# Two free TCP ports on this machine.
read -r ctl_port d_port < <(python3 -c '
import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(*[x.getsockname()[1] for x in s])')

head -c 1024 /dev/urandom >"$work/munge.key"
chmod 600 "$work/munge.key"
munged --foreground --force --socket="$run/munge.sock" --key-file="$work/munge.key" \
  --pid-file="$run/munged.pid" --seed-file="$run/munged.seed" --log-file="$work/log/munged.log" >"$work/log/munged.out" 2>&1 &
pids+=($!)

cat >"$work/slurm.conf" <<EOF
ClusterName=quellithtest
SlurmctldHost=localhost(127.0.0.1)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$run/munge.sock
SlurmctldPort=$ctl_port
SlurmdPort=$d_port
StateSaveLocation=$work/state
SlurmdSpoolDir=$run/spool
SlurmctldPidFile=$run/slurmctld.pid
SlurmdPidFile=$run/slurmd.pid
SlurmctldLogFile=$work/log/slurmctld.log
SlurmdLogFile=$work/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
MpiDefault=none
MailProg=/bin/true
SchedulerType=sched/builtin
SchedulerParameters=batch_sched_delay=0,sched_min_interval=0
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MinJobAge=600
NodeName=quellithnode NodeAddr=127.0.0.1 CPUs=2 State=UNKNOWN
PartitionName=test Nodes=ALL Default=YES MaxTime=INFINITE State=UP
EOF
export SLURM_CONF="$work/slurm.conf"

for _ in $(seq 50); do [ -S "$run/munge.sock" ] && break; sleep 0.1; done
slurmctld -D -c -i -f "$SLURM_CONF" >"$work/log/slurmctld.out" 2>&1 &
pids+=($!)
slurmd -D -N quellithnode -f "$SLURM_CONF" >"$work/log/slurmd.out" 2>&1 &
pids+=($!)

up=0
for _ in $(seq 100); do
  if sinfo -h -o %T 2>/dev/null | grep -qx idle; then up=1; break; fi
  sleep 0.1
done
if [ "$up" -ne 1 ]; then
  echo "the test cluster did not come up; its logs:"
  tail -n 20 "$work"/log/*
  exit 1
fi

# Job records (farm status JOBID) go under the test's own home.
export HOME="$work/home"
mkdir -p "$HOME"
"$@"
status=$?
if [ "$status" -ne 0 ]; then
  echo "--- cluster logs"
  tail -n 15 "$work"/log/slurmctld.log "$work"/log/slurmd.log
fi
exit "$status"
