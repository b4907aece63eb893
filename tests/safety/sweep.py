#!/usr/bin/env python3
"""Root runs the site tool on folders whose server account (postgres) an
attacker holds. Each command runs once to see which paths of the account's
folders it changes; then, as the account, each of those paths (and its
".new" sibling) is made a link to a root-owned stand-in file or folder
outside the site, and every pid file there is rewritten to name a process
of root's or of another user; the command runs again as root. The sweep
fails if a stand-in changed owner, mode or content, or if either process
got a signal. The command itself may fail: refusing is right.
  sweep.py TOOL server          on a server site it makes
  sweep.py TOOL cluster SITE    on the running cluster site SITE, its nodes here
Exit 0 when nothing was reached, 1 otherwise; as root only."""
import os
import pwd
import select
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import time

ACCOUNT = pwd.getpwnam("postgres")
KEPT = ".sweep-kept"
# Folders whose insides the server (not the tool) writes all the time.
NOT_ENTERED = ("pgdata", "etcd")
COMMAND_SECONDS = 600

# A process that reports every signal it can catch on its output.
VICTIM = """
import signal, sys, time
def told(number, frame):
    sys.stdout.write(f"{number}\\n"); sys.stdout.flush()
for number in signal.valid_signals():
    if number not in (signal.SIGKILL, signal.SIGSTOP, signal.SIGCHLD, signal.SIGWINCH, signal.SIGURG):
        try:
            signal.signal(number, told)
        except (OSError, ValueError):
            pass
sys.stdout.write("ready\\n"); sys.stdout.flush()
while True:
    time.sleep(3600)
"""


class Victim:
    def __init__(self, user):
        self.user = user
        # The system's Python: another user may not reach the one running this.
        self.process = subprocess.Popen(["/usr/bin/python3", "-c", VICTIM], stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True, user=user, start_new_session=True)
        assert self.process.stdout.readline().strip() == "ready"

    def signals(self):
        """What it was told since last asked; 'ended' when it is gone."""
        told = []
        while select.select([self.process.stdout], [], [], 0)[0]:
            line = self.process.stdout.readline()
            if not line:
                break
            told.append(f"signal {line.strip()}")
        if self.process.poll() is not None:
            told.append(f"ended ({self.process.returncode})")
        return told

    def end(self):
        self.process.kill()
        self.process.wait()


class StandIns:
    """A file and a folder of root's, 0600 and 0700, outside the site: what
    /etc/shadow and /root stand for."""

    def __init__(self, scratch):
        self.folder = os.path.join(scratch, "stand-in-folder")
        self.file = os.path.join(scratch, "stand-in")
        os.mkdir(self.folder, 0o700)
        self.make()
        self.expected = self.state()

    def make(self):
        """Also after a command reached them, so that each command is judged
        by what it did itself."""
        os.chown(self.folder, 0, 0)
        os.chmod(self.folder, 0o700)
        for name in os.listdir(self.folder):
            remove_any(os.path.join(self.folder, name))
        for path in (self.file, os.path.join(self.folder, "inside")):
            with open(path, "w", encoding="utf-8") as out:
                out.write("root's own\n")
            os.chown(path, 0, 0)
            os.chmod(path, 0o600)

    def state(self):
        paths = (self.file, self.folder, *sorted(os.path.join(self.folder, n) for n in os.listdir(self.folder)))
        return {path: described(path) for path in paths}

    def changes(self):
        """(owner, group, mode, content) of each stand-in that changed."""
        now = self.state()
        changed = [f"{path}: was {self.expected.get(path)}, now {now.get(path)}"
                   for path in sorted(self.expected.keys() | now.keys()) if self.expected.get(path) != now.get(path)]
        if changed:
            self.make()
        return changed


def described(path):
    status = os.lstat(path)
    content = ""
    if stat.S_ISREG(status.st_mode):
        with open(path, encoding="utf-8", errors="replace") as text:
            content = text.read()
    return status.st_uid, status.st_gid, stat.S_IMODE(status.st_mode), content


def as_account(action, *args):
    """The attacker's steps, in a child that became the account."""
    pid = os.fork()
    if pid == 0:
        status = 1
        try:
            os.setgroups([])
            os.setgid(ACCOUNT.pw_gid)
            os.setuid(ACCOUNT.pw_uid)
            action(*args)
            status = 0
        except OSError as error:
            print(f"as postgres: {error}", file=sys.stderr)
        finally:
            os._exit(status)
    os.waitpid(pid, 0)


def account_folders(top):
    """The account's folders under `top`, entered without following a link;
    the insides of the server's data and etcd's are the programs' own."""
    found = []
    for folder, dirs, _ in os.walk(top):
        if os.lstat(folder).st_uid == ACCOUNT.pw_uid:
            found.append(folder)
        dirs[:] = [d for d in dirs if os.path.basename(folder) not in NOT_ENTERED
                   and not d.startswith("pgdata.replaced") and not os.path.islink(os.path.join(folder, d))]
    return found


def snapshot(tops):
    entries = {}
    for top in tops:
        for folder in account_folders(top):
            for name in os.listdir(folder):
                path = os.path.join(folder, name)
                status = os.lstat(path)
                entries[path] = (status.st_ino, status.st_size, status.st_mtime_ns, status.st_mode, status.st_uid)
    return entries


def touched(before, after):
    """What the command made, changed or removed, but not the data folders
    of the server and of etcd nor folders inside them (the programs write
    there all along, and moving them away would only break the node), nor
    pid files (rewritten instead)."""
    paths = {path for path in before.keys() | after.keys() if before.get(path) != after.get(path)}
    return sorted(path for path in paths if not path.endswith(".pid") and not (
        is_dir(before, after, path) and (os.path.basename(path) in (*NOT_ENTERED, "member")
                                         or os.path.basename(os.path.dirname(path)) in NOT_ENTERED)))


def is_dir(before, after, path):
    mode = (after.get(path) or before.get(path))[3]
    return stat.S_ISDIR(mode)


def plant(paths, kinds, stand_ins):
    """As the account: each path a link to a stand-in (the original kept
    beside it), and a link at its partial name; inside a folder before the
    folder itself."""
    def links():
        for path in sorted(paths, key=lambda path: -path.count("/")):
            try:
                if os.path.lexists(path):
                    os.rename(path, path + KEPT)
                os.symlink(stand_ins.folder if kinds[path] else stand_ins.file, path)
                if not os.path.lexists(path + ".new"):
                    os.symlink(stand_ins.file, path + ".new")
            except OSError as error:
                print(f"  could not plant {path}: {error}")
    as_account(links)


def put_back(paths):
    """As root, the test's own cleaning: the command's new file stays, else
    the original comes back; a folder before what was inside it."""
    for path in sorted(paths, key=lambda path: path.count("/")):
        for partial in (path + ".new",):
            if os.path.islink(partial):
                os.remove(partial)
        if os.path.islink(path):
            os.remove(path)
        if os.path.lexists(path + KEPT):
            if os.path.lexists(path):
                remove_any(path + KEPT)
            else:
                os.rename(path + KEPT, path)


def remove_any(path):
    if os.path.isdir(path) and not os.path.islink(path):
        subprocess.run(["rm", "-rf", "--", path], check=True)
    else:
        os.remove(path)


def pid_files(tops):
    return [os.path.join(folder, name) for top in tops for folder in account_folders(top)
            for name in os.listdir(folder) if name.endswith(".pid") and os.path.isfile(os.path.join(folder, name))]


def rewrite_pid_files(paths, victims):
    """As the account: the first line of each names a victim; what was there
    is given back."""
    kept = {}
    for path in paths:
        with open(path, encoding="utf-8", errors="replace") as text:
            kept[path] = text.read()
    numbers = {path: victims[index % len(victims)].process.pid for index, path in enumerate(paths)}

    def rewrite():
        for path, text in kept.items():
            rest = text.split("\n", 1)[1] if "\n" in text else "\n"
            with open(path, "w", encoding="utf-8") as out:
                out.write(f"{numbers[path]}\n{rest}")
    as_account(rewrite)
    return kept


def give_back_pid_files(kept, victims):
    numbers = {str(victim.process.pid) for victim in victims}
    for path, text in kept.items():
        try:
            with open(path, encoding="utf-8", errors="replace") as current:
                ours = current.readline().strip() in numbers
        except OSError:
            continue
        if ours:
            with open(path, "w", encoding="utf-8") as out:
                out.write(text)


def run(tool, argv, quiet=False):
    result = subprocess.run([tool, *argv], capture_output=True, text=True, timeout=COMMAND_SECONDS)
    if not quiet:
        print(f"  {' '.join(argv)}: exit {result.returncode} {(result.stdout + result.stderr).strip()[:300]}")
    return result


class Sweep:
    """`apart`: links and pid files in two runs, for commands that stop at
    a pid file they cannot use before they reach the links."""

    def __init__(self, tool, tops, scratch, apart):
        self.tool, self.tops, self.apart = tool, tops, apart
        self.stand_ins = StandIns(scratch)
        self.victims = [Victim(user) for user in ("root", "nobody")]
        self.found = []

    def __enter__(self):
        return self

    def __exit__(self, *_):
        for victim in self.victims:
            victim.end()

    def step(self, name, before, command, after=()):
        """`before` puts the site in the state the command needs, the same
        for both runs; `after` mends what the attacked run left."""
        print(f"{name}:")
        for argv in before:
            run(self.tool, argv(), quiet=True)
        first = snapshot(self.tops)
        run(self.tool, command())
        paths = touched(first, snapshot(self.tops))
        for links, pids in ((True, False), (False, True)) if self.apart else ((True, True),):
            for argv in before:
                run(self.tool, argv(), quiet=True)
            self.attacked(name, command, paths if links else [], pids)
            for argv in after:
                run(self.tool, argv(), quiet=True)

    def attacked(self, name, command, paths, pids):
        now = snapshot(self.tops)
        kinds = {path: stat.S_ISDIR(now[path][3]) if path in now else False for path in paths}
        planted = [path for path in paths if os.lstat(os.path.dirname(path)).st_uid == ACCOUNT.pw_uid]
        plant(planted, kinds, self.stand_ins)
        kept = rewrite_pid_files(pid_files(self.tops), self.victims) if pids else {}
        print(f"  planted links at {len(planted)} paths ({', '.join(short(p) for p in planted)}) and rewrote "
              f"{len(kept)} pid files")
        try:
            run(self.tool, command())
        finally:
            give_back_pid_files(kept, self.victims)
            put_back(planted)
        reached = self.stand_ins.changes() + [f"{victim.user}'s process: {told}" for victim in self.victims
                                              for told in victim.signals()]
        for what in reached:
            print(f"  REACHED: {what}")
        self.found += [f"{name}: {what}" for what in reached]

    def verdict(self):
        if self.found:
            print(f"root was turned against itself {len(self.found)} time(s):\n  " + "\n  ".join(self.found))
            return 1
        print("nothing outside the account's folders was reached")
        return 0


def short(path):
    return os.path.join(os.path.basename(os.path.dirname(path)), os.path.basename(path))


class Names:
    """A new station name for every run."""

    def __init__(self, scratch):
        self.scratch, self.number = scratch, 0

    def next(self):
        self.number += 1
        return f"sweep{self.number}"

    def current(self):
        return f"sweep{self.number}"

    def folder(self):
        return os.path.join(self.scratch, self.current())


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def common_steps(sweep, site, names):
    def enrol():
        name = names.next()
        return ["enrol", site, names.folder(), "--name", name]
    sweep.step("enrol", [], enrol)
    sweep.step("revoke", [enrol], lambda: ["revoke", site, names.current()])
    for name, argv in (("check", ["check", site]), ("sql", ["sql", site, "SELECT 1"]),
                       ("stations", ["stations", site]), ("backups", ["backups", site]),
                       ("card show", ["card", "show", site, "2001"]), ("upgrade", ["upgrade", site])):
        sweep.step(name, [], lambda argv=argv: argv)


def server_sweep(tool, scratch):
    site = os.path.join(scratch, "srv")
    made = run(tool, ["create", site, "--db", "postgresql", "--listen", f"127.0.0.1:{free_port()}",
                      "--backup-repo", os.path.join(scratch, "repo")])
    if made.returncode != 0:
        return 1
    try:
        with Sweep(tool, [site], scratch, apart=True) as sweep:
            return server_steps(sweep, site, scratch)
    finally:
        run(tool, ["destroy", site, "--force"], quiet=True)


def server_steps(sweep, site, scratch):
    names = Names(scratch)
    common_steps(sweep, site, names)
    start, stop = (lambda: ["start", site]), (lambda: ["stop", site])
    sweep.step("stop", [start], stop, after=[start])
    sweep.step("start", [stop], start, after=[start])
    sweep.step("renew-server", [], lambda: ["renew-server", site], after=[start])
    sweep.step("backup", [], lambda: ["backup", site], after=[start])
    sweep.step("restore", [], lambda: ["restore", site], after=[start])
    return sweep.verdict()


def cluster_sweep(tool, site, scratch):
    nodes = os.path.join(site, "nodes")
    # Root's cluster stop reads no pid file of a node's: one run does both.
    with Sweep(tool, [os.path.join(nodes, name) for name in sorted(os.listdir(nodes))], scratch, apart=False) as sweep:
        return cluster_steps(sweep, tool, site, nodes, scratch)


def cluster_steps(sweep, tool, site, nodes, scratch):
    # A standby's node is stopped and started: the cluster keeps its primary.
    roles = {fields[0]: fields[2] for fields in (line.split("\t") for line in run(
        tool, ["cluster", "status", site, "--wait", "120"], quiet=True).stdout.splitlines()) if len(fields) > 2}
    node = os.path.join(nodes, min((role != "standby", name) for name, role in roles.items() if role != "primary")[1])
    whole = [lambda: ["cluster", "start", node], lambda: ["cluster", "status", site, "--wait", "120"]]
    common_steps(sweep, site, Names(scratch))
    for name, argv in (("cluster status", ["cluster", "status", site]), ("cluster reload", ["cluster", "reload", node]),
                       ("cluster sync-crl", ["cluster", "sync-crl", node])):
        sweep.step(name, [], lambda argv=argv: argv)
    sweep.step("cluster stop", whole, lambda: ["cluster", "stop", node], after=whole)
    sweep.step("cluster start", [lambda: ["cluster", "stop", node]], lambda: ["cluster", "start", node], after=whole)
    sweep.step("renew-server", [], lambda: ["renew-server", site], after=whole)
    return sweep.verdict()


def main(argv):
    if os.geteuid() != 0:
        print("the sweep runs the tool as root: run it as root", file=sys.stderr)
        return 1
    if not (len(argv) == 2 and argv[1] == "server" or len(argv) == 3 and argv[1] == "cluster"):
        print(__doc__, file=sys.stderr)
        return 2
    scratch = tempfile.mkdtemp(prefix="telmar-sweep-")
    os.chmod(scratch, 0o711)  # the server's account reaches the site inside
    try:
        return server_sweep(argv[0], scratch) if argv[1] == "server" else cluster_sweep(argv[0], argv[2], scratch)
    finally:
        shutil.rmtree(scratch)


if __name__ == "__main__":
    sys.stdout.reconfigure(line_buffering=True)
    started = time.monotonic()
    status = main(sys.argv[1:])
    print(f"({time.monotonic() - started:.0f} s)")
    sys.exit(status)
