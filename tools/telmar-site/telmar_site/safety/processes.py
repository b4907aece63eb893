"""The processes root starts for a folder of the server's account are
known by a record in a folder only root can write (/run/telmar), naming the
process by its number and its start time; root signals one only while the
process with that number is still the one it started, running as the
account. The pid files in the account's folder only inform: whoever holds
the account can write any number there."""
import hashlib
import os
import select
import signal
import stat
import subprocess

from .account import SERVER_OS_USER, account
from ..errors import ToolError

RECORDS_DIR = "/run/telmar"


def records_dir(folder):
    """One folder per site or node folder, named by its path."""
    name = hashlib.sha256(os.path.realpath(folder).encode("utf-8")).hexdigest()[:16]
    return os.path.join(RECORDS_DIR, name)


def record_path(folder, process):
    return os.path.join(records_dir(folder), f"{process}.pid")


def make_roots_dir(path):
    if not os.path.lexists(path):
        os.mkdir(path, 0o700)
    status = os.lstat(path)
    if not stat.S_ISDIR(status.st_mode) or status.st_uid != 0 or status.st_mode & 0o077:
        raise ToolError(f"{path} is not a folder of root's alone: remove it, the tool makes it again")


def record(folder, process, pid):
    """Root started `pid` as the account for `folder`."""
    make_roots_dir(RECORDS_DIR)
    make_roots_dir(records_dir(folder))
    partial = record_path(folder, process) + ".new"
    with open(partial, "w", encoding="utf-8") as out:
        out.write(f"{pid} {start_time(pid)}\n")
    os.replace(partial, record_path(folder, process))


def forget(folder, process):
    try:
        os.remove(record_path(folder, process))
    except FileNotFoundError:
        pass


def recorded(folder, process):
    """The pid of the process root started for `folder`, while it runs and
    is still that process; None otherwise."""
    try:
        with open(record_path(folder, process), encoding="utf-8") as text:
            pid, started = (int(field) for field in text.read().split())
    except (OSError, ValueError):
        return None
    return pid if is_the_started(pid, started) else None


def left_by_earlier_release(path):
    """A node started by root's tool of an earlier release has its pid files
    in the node's run/, root's: the account cannot write into one. Taken
    while the process it names runs as the account."""
    try:
        descriptor = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC)
    except OSError:
        return None
    with os.fdopen(descriptor, "rb") as text:
        status = os.fstat(text.fileno())
        content = text.read(32)
    if not (stat.S_ISREG(status.st_mode) and status.st_uid == 0 and content.strip().isdigit()):
        return None
    pid = int(content)
    try:
        runs_as_account = os.stat(f"/proc/{pid}").st_uid == account().pw_uid
    except OSError:
        return None
    return pid if runs_as_account and state(pid) not in ("Z", "X") else None


def is_the_started(pid, started):
    """A number the kernel gave again to another process has another start
    time; a process root started runs as the account."""
    try:
        owner = os.stat(f"/proc/{pid}").st_uid
    except OSError:
        return False
    return start_time(pid) == started and owner == account().pw_uid and state(pid) not in ("Z", "X")


def stat_fields(pid):
    """The fields of /proc/PID/stat after the command's name, which may hold
    spaces and brackets."""
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8") as text:
            return text.read().rpartition(")")[2].split()
    except OSError:
        return []


def state(pid):
    fields = stat_fields(pid)
    return fields[0] if fields else None


def start_time(pid):
    """In clock ticks after boot: field 22 of stat, the 20th after the name."""
    fields = stat_fields(pid)
    return int(fields[19]) if len(fields) > 19 else None


def unit_main_pid(unit):
    """The process systemd runs as `unit`, when it runs: systemd knows it by
    the unit's own control group, which no process can leave."""
    try:
        answer = subprocess.run(["systemctl", "show", "--property=MainPID", "--value", unit],
                                capture_output=True, text=True, timeout=30)
    except (OSError, subprocess.TimeoutExpired):
        return None
    pid = answer.stdout.strip()
    return int(pid) if answer.returncode == 0 and pid.isdigit() and int(pid) > 0 else None


def refuse_unknown(folder, process, pid):
    raise ToolError(f"{folder}: {process} (process {pid}, as its pid file says) was started neither by "
                    f"{SERVER_OS_USER}'s unit nor by root's telmar-site, so root does not signal it: stop it as "
                    f"{SERVER_OS_USER} (runuser -u {SERVER_OS_USER} -- telmar-site cluster stop {folder})")


def end(pid, still_it, wait_seconds):
    """SIGTERM, and SIGKILL after `wait_seconds`, to the process `pid` while
    still_it(pid) holds once it is pinned (a pidfd names that process alone,
    even after its number is given to another). False when it is not it."""
    try:
        pinned = os.pidfd_open(pid)
    except ProcessLookupError:
        return False
    try:
        if not still_it(pid):
            return False
        signal.pidfd_send_signal(pinned, signal.SIGTERM)
        if not select.select([pinned], [], [], wait_seconds)[0]:
            signal.pidfd_send_signal(pinned, signal.SIGKILL)
            select.select([pinned], [], [], wait_seconds)
        return True
    except ProcessLookupError:
        return True
    finally:
        os.close(pinned)
