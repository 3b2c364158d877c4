#!/usr/bin/env bash
# A single-node Slurm cluster in a scratch folder, for the cluster tests and the
# cluster benchmark. Source it, then: cluster_start; ...; cluster_stop (also on
# failure: cluster_start sets a trap). Needs munged, slurmctld, slurmd and the
# Slurm client commands; cluster_missing names the first one that is absent.

CLUSTER_DIR=""
CLUSTER_PIDS=()

# The first program the cluster needs that is not installed, or nothing.
cluster_missing() {
  for p in munged slurmctld slurmd sbatch scontrol squeue sinfo scancel; do
    command -v "$p" > /dev/null 2>&1 || { echo "$p"; return; }
  done
}

# A TCP port from LOW to LOW+SPAN-1 that nothing uses now. The ranges the
# cluster takes lie below the system's range for outgoing connections, whose
# ports would otherwise come and go under it.
cluster_free_port() {
  local low=$1 span=$2 p
  for _ in $(seq 50); do
    p=$((low + RANDOM % span))
    if ! command -v ss > /dev/null 2>&1 || [ -z "$(ss -Htan "( sport = :$p )" 2> /dev/null)" ]; then
      echo "$p"
      return
    fi
  done
  echo "$p"
}

# Starts munged, slurmctld and slurmd as children of this shell, each in a process
# group of its own, and waits until the node is idle. Exports SLURM_CONF.
# CLUSTER_EXTRA_CONF, when set, adds its lines to the configuration.
cluster_start() {
  CLUSTER_DIR=$(mktemp -d "${TMPDIR:-/tmp}/qv-slurm-XXXXXX")
  [ -n "${KEEP_CLUSTER:-}" ] || trap cluster_stop EXIT
  local d=$CLUSTER_DIR user
  user=$(id -un)
  mkdir -p "$d/munge" "$d/state" "$d/spool" "$d/log"
  chmod 0755 "$d" "$d/munge"
  head -c 1024 /dev/urandom > "$d/munge/munge.key"
  chmod 0600 "$d/munge/munge.key"
  setsid munged -F --force --key-file="$d/munge/munge.key" --socket="$d/munge/munge.socket.2" \
    --pid-file="$d/munge/munged.pid" --seed-file="$d/munge/seed" --log-file="$d/log/munged.log" \
    > "$d/log/munged.out" 2>&1 &
  CLUSTER_PIDS+=($!)
  for _ in $(seq 50); do [ -S "$d/munge/munge.socket.2" ] && break; sleep 0.1; done
  cat > "$d/slurm.conf" <<CONF
ClusterName=qvtest
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$(cluster_free_port 20000 6000)
SlurmdPort=$(cluster_free_port 26000 6000)
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$d/munge/munge.socket.2
SlurmUser=$user
SlurmdUser=$user
StateSaveLocation=$d/state
SlurmdSpoolDir=$d/spool
SlurmctldPidFile=$d/slurmctld.pid
SlurmdPidFile=$d/slurmd.pid
SlurmctldLogFile=$d/log/slurmctld.log
SlurmdLogFile=$d/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SchedulerParameters=batch_sched_delay=0
MpiDefault=none
ReturnToService=2
NodeName=localhost NodeAddr=127.0.0.1 CPUs=$(nproc) State=UNKNOWN
PartitionName=main Nodes=localhost Default=YES MaxTime=INFINITE State=UP
${CLUSTER_EXTRA_CONF:-}
CONF
  export SLURM_CONF="$d/slurm.conf"
  setsid slurmctld -D -f "$SLURM_CONF" > "$d/log/slurmctld.out" 2>&1 &
  CLUSTER_PIDS+=($!)
  setsid slurmd -D -N localhost -f "$SLURM_CONF" > "$d/log/slurmd.out" 2>&1 &
  CLUSTER_PIDS+=($!)
  for _ in $(seq 100); do
    if sinfo -h -o %T 2> /dev/null | grep -q idle; then return 0; fi
    sleep 0.1
  done
  echo "the single-node cluster did not come up; its logs:" >&2
  tail -n 20 "$d"/log/* >&2
  return 1
}

# Waits until the queue is empty, at most $1 seconds; false when jobs remain.
cluster_wait_idle() {
  local limit=$1 start=$SECONDS
  while [ $((SECONDS - start)) -lt "$limit" ]; do
    [ -z "$(squeue -h 2> /dev/null)" ] && return 0
    sleep 0.1
  done
  return 1
}

# Cancels what is left, ends the daemons' groups by their recorded ids and removes the folder.
cluster_stop() {
  [ -n "$CLUSTER_DIR" ] || return 0
  scancel --full --quiet --user="$(id -un)" > /dev/null 2>&1 || true
  sleep 0.2
  local p
  for ((i = ${#CLUSTER_PIDS[@]} - 1; i >= 0; i--)); do
    p=${CLUSTER_PIDS[i]}
    kill -TERM -- "-$p" 2> /dev/null || true
  done
  for p in "${CLUSTER_PIDS[@]}"; do
    for _ in $(seq 50); do kill -0 "$p" 2> /dev/null || break; sleep 0.1; done
    kill -KILL -- "-$p" 2> /dev/null || true
    wait "$p" 2> /dev/null || true
  done
  rm -rf "$CLUSTER_DIR"
  CLUSTER_DIR=""
  CLUSTER_PIDS=()
}
