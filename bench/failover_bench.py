#!/usr/bin/env python3
"""How long a cluster's failover takes, phase by phase, over many rounds.

Makes a cluster of three nodes on this machine (127.0.0.42 to .44, beside
the cluster tests' .2 to .4, `--failure-detection fast`), has eight tills pay in a
loop, and in each round kills every process of the primary's node at once
(kill -9, as when its machine dies); a ninth till then pays until a payment
goes through. From the nodes' logs it takes when each phase of the failover
ended, counted from the kill:

  lease gone      a surviving node's Patroni found the leader key gone
  promotion       the new primary took the leader key
  new timeline    its PostgreSQL left recovery ("selected new timeline ID")
  sync standby    a standby became synchronous, so commits go through again
  first commit    the ninth till's payment went through

The dead node is started again after each round (it is rewound and
rejoins) and the next round waits until the cluster is whole. Prints each
round and then each phase's median and worst, as a Markdown table for
docs/cluster.md and docs/performance.md.

  bench/failover_bench.py [ROUNDS]      (default 10; as root, with a build in build/)

Exit status: 0 when every round ended with a payment, 1 when one did not,
2 when the cluster could not be made.
"""
import datetime
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOOL = os.path.join(ROOT, "build", "bin", "telmar-site")
ZORHOST = os.path.join(ROOT, "build", "bin", "zorhost")
NODES = {"n1": "127.0.0.42", "n2": "127.0.0.43", "n3": "127.0.0.44"}
TILLS = 8
FIRST_CARD = 61001   # the tills' cards; the probe's is the one after them
FIRST_PAYMENT_LIMIT = 60   # seconds to give up waiting for a payment after a kill
PHASES = ("lease gone", "promotion", "new timeline", "sync standby", "first commit")

# Patroni writes "2026-12-13 13:20:01,234 INFO: ..." and PostgreSQL, into
# the same log, "2026-12-13 13:20:01.234 UTC [pid] LOG: ...".
STAMP = re.compile(r"^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)[,.](\d{3})")
# The first thing a surviving node logs once the leader key has expired.
LEASE_GONE = re.compile(r"Lock owner: None|not the healthiest node|Got response from|Request to \S+ failed|"
                        r"acquiring session lock")
MARKS = {"promotion": re.compile(r"promoted self to leader by acquiring session lock"),
         "new timeline": re.compile(r"selected new timeline ID"),
         "sync standby": re.compile(r"is now a synchronous standby")}


class BenchError(Exception):
    pass


def tool(*arguments, check=True):
    done = subprocess.run([TOOL, *arguments], capture_output=True, text=True)
    if check and done.returncode != 0:
        raise BenchError(f"telmar-site {' '.join(arguments)} failed: {done.stdout}{done.stderr}")
    return done.stdout


def roles(site):
    return {fields[0]: fields[2] for fields in (line.split("\t") for line in tool("cluster", "status", site).splitlines())
            if len(fields) > 2}


def primary(site):
    return next(name for name, role in roles(site).items() if role == "primary")


def pay(station, card, rounds=1):
    """One host process paying `rounds` times; how many went through."""
    done = subprocess.run([ZORHOST, "--site", station, "--ui", "script", "--keep-going", "--repeat", str(rounds),
                           *(["--answer", "ok"] * (4 * rounds)), "--set", "STATION_ID=1", "--set", "TRANS_AMOUNT=0.01",
                           "--set", "DATE=2026-12-13", "--set", "OPERATOR=BENCH", "readcard", "post"],
                          capture_output=True, text=True,
                          env={**os.environ, "YKT_CARD": f"0:TELMAR:{card}", "YKT_PIN": "4444"})
    return done.stdout.count("post: 1\n")


def make_cluster(work):
    site = os.path.join(work, "srv")
    tool("cluster", "create", site, "--failure-detection", "fast", "--backup-repo", os.path.join(work, "repo"),
         *[f"--node={name}={address}" for name, address in NODES.items()])
    for name in NODES:
        tool("cluster", "start", os.path.join(site, "nodes", name))
    tool("cluster", "status", site, "--wait", "180")
    cards = f"generate_series(0, {TILLS}) g"
    tool("sql", site, f"INSERT INTO YKT_BRIDGE (CardNo, Status, AcctType, Acct, Password) "
                      f"SELECT {FIRST_CARD} + g, 1, 4, 90000 + g, '4444' FROM {cards}")
    tool("sql", site, f"INSERT INTO SavingsCard (Acct, CardID, Surplus, Quota, Status, Name) "
                      f"SELECT 90000 + g, ({FIRST_CARD} + g)::text, 1000000.00, 0, 1, 'bench' FROM {cards}")
    tool("sql", site, f"INSERT INTO SavingsCardOpening (CardID, Opening) "
                      f"SELECT ({FIRST_CARD} + g)::text, 1000000.00 FROM {cards}")
    stations = []
    for till in range(TILLS + 1):
        station = os.path.join(work, f"till{till + 1}")
        tool("enrol", site, station, "--name", f"till{till + 1}")
        stations.append(station)
    return site, stations


def node_pids(node):
    """etcd, Patroni and PostgreSQL of the node and every process below them."""
    parents = []
    for file in ("run/etcd.pid", "run/patroni.pid", "pgdata/postmaster.pid"):
        try:
            with open(os.path.join(node, file), encoding="utf-8") as text:
                parents.append(int(text.readline()))
        except (OSError, ValueError):
            pass
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat", encoding="utf-8") as stat:
                    parent = int(stat.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            children.setdefault(parent, []).append(int(entry))
    tree = list(parents)
    for pid in tree:
        tree.extend(children.get(pid, []))
    return parents, tree


def kill_node(node):
    """As its machine dies: the parents frozen first, so that nothing they
    start meanwhile escapes, then everything killed at once."""
    parents, _ = node_pids(node)
    for pid in parents:
        os.kill(pid, signal.SIGSTOP)
    _, tree = node_pids(node)
    for how in (signal.SIGSTOP, signal.SIGKILL):
        for pid in tree:
            try:
                os.kill(pid, how)
            except ProcessLookupError:
                pass


def log_times(node, since, pattern):
    """When lines of the node's log matching `pattern` were written, after `since`."""
    found = []
    try:
        with open(os.path.join(node, "log", "patroni.log"), encoding="utf-8", errors="replace") as log:
            for line in log:
                stamp = STAMP.match(line)
                if not stamp or not pattern.search(line):
                    continue
                at = datetime.datetime.strptime(stamp.group(1), "%Y-%m-%d %H:%M:%S").timestamp() + \
                    int(stamp.group(2)) / 1000
                if at >= since:
                    found.append(at)
    except OSError:
        pass
    return found


def phases(site, dead, new_primary, killed_at, paid_at):
    """Seconds from the kill to the end of each phase (None: not in the logs)."""
    nodes = {name: os.path.join(site, "nodes", name) for name in NODES}
    gone = [at for name in NODES if name != dead for at in log_times(nodes[name], killed_at, LEASE_GONE)]
    ends = {"lease gone": min(gone) if gone else None}
    for phase, pattern in MARKS.items():
        times = log_times(nodes[new_primary], killed_at, pattern)
        ends[phase] = min(times) if times else None
    ends["first commit"] = paid_at
    return {phase: None if at is None else at - killed_at for phase, at in ends.items()}


class Tills:
    """Eight tills paying in a loop, rounds of ten in one host process."""

    def __init__(self, stations):
        self.stopping = threading.Event()
        self.paid = 0
        self.threads = [threading.Thread(target=self.run, args=(station, FIRST_CARD + till), daemon=True)
                        for till, station in enumerate(stations)]
        for thread in self.threads:
            thread.start()

    def run(self, station, card):
        while not self.stopping.is_set():
            self.paid += pay(station, card, 10)

    def stop(self):
        self.stopping.set()
        for thread in self.threads:
            thread.join()


def one_round(site, probe):
    dead = primary(site)
    node = os.path.join(site, "nodes", dead)
    killed_at = time.time()
    kill_node(node)
    paid_at = None
    while time.time() - killed_at < FIRST_PAYMENT_LIMIT:
        if pay(probe, FIRST_CARD + TILLS):
            paid_at = time.time()
            break
    tool("cluster", "start", node)
    tool("cluster", "status", site, "--wait", "180")
    new_primary = primary(site)
    return dead, new_primary, phases(site, dead, new_primary, killed_at, paid_at)


def seconds(value):
    return "-" if value is None else f"{value:.1f}"


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 10
    if os.geteuid() != 0:
        print("failover_bench: run it as root (the nodes run as postgres)", file=sys.stderr)
        return 2
    work = tempfile.mkdtemp(prefix="telmar-failover.")
    os.chmod(work, 0o711)
    results = []
    try:
        try:
            site, stations = make_cluster(work)
        except BenchError as error:
            print(f"failover_bench: {error}", file=sys.stderr)
            return 2
        tills = Tills(stations[:TILLS])
        time.sleep(2)
        print("| round | killed | new primary | " + " | ".join(PHASES) + " |")
        print("|---" * (3 + len(PHASES)) + "|")
        for number in range(1, rounds + 1):
            dead, new_primary, ends = one_round(site, stations[TILLS])
            results.append(ends)
            print(f"| {number} | {dead} | {new_primary} | " + " | ".join(seconds(ends[p]) for p in PHASES) + " |",
                  flush=True)
        tills.stop()
        load = os.getloadavg()
        print(f"\n{rounds} rounds, {tills.paid} payments by the tills; load average at the end "
              f"{load[0]:.2f} {load[1]:.2f} {load[2]:.2f}\n")
        print("| phase ended (s after the kill) | median | worst |")
        print("|---|---|---|")
        for phase in PHASES:
            values = [ends[phase] for ends in results if ends[phase] is not None]
            print(f"| {phase} | {seconds(statistics.median(values) if values else None)} | "
                  f"{seconds(max(values) if values else None)} |")
        return 0 if all(ends["first commit"] is not None for ends in results) else 1
    except BenchError as error:
        print(f"failover_bench: {error}", file=sys.stderr)
        return 1
    finally:
        tool("destroy", os.path.join(work, "srv"), "--force", check=False)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
