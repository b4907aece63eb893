"""Root in a folder the server's OS account can write does what it writes,
moves, changes or removes there as that account, in a child that has given
up root's rights: a link or a rewritten file in the folder then reaches no
further than the account itself could. Root itself only makes a folder in
a folder of its own and hands it over. Run by anyone else, the steps run in
the tool's own process, as that user."""
import errno
import os
import pwd
import shutil
import stat

from .. import common
from ..errors import ToolError

SERVER_OS_USER = "postgres"
# What a child sends back: an error message, never more than this.
MESSAGE_LIMIT = 4096


def account():
    try:
        return pwd.getpwnam(SERVER_OS_USER)
    except KeyError:
        raise ToolError(f"the system user {SERVER_OS_USER} is missing: install the Debian package postgresql") from None


def as_account(action, *args):
    """action(*args) as the server's account when root runs the tool; its
    failure comes back as a ToolError with the child's message."""
    if not common.is_root():
        action(*args)
        return
    user = account()
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read_end)
        os._exit(run_dropped(user, write_end, action, args))
    os.close(write_end)
    with os.fdopen(read_end, "rb") as answer:
        message = answer.read(MESSAGE_LIMIT).decode("utf-8", "replace")
    _, status = os.waitpid(pid, 0)
    if status != 0:
        raise ToolError(message or f"a step as {SERVER_OS_USER} failed (status {status})")


def run_dropped(user, answer, action, args):
    """In the child: the account's user, group and no other group, for good
    (the kernel then also keeps other processes of the account out of it)."""
    try:
        os.setgroups([])
        os.setgid(user.pw_gid)
        os.setuid(user.pw_uid)
        action(*args)
        return 0
    except (OSError, ToolError) as error:
        text = str(error) if isinstance(error, ToolError) else f"{error.filename}: {error.strerror}"
        os.write(answer, f"as {SERVER_OS_USER}: {text}".encode("utf-8")[:MESSAGE_LIMIT])
        return 1
    except BaseException as error:  # the child never returns into the tool
        os.write(answer, f"as {SERVER_OS_USER}: {error!r}".encode("utf-8")[:MESSAGE_LIMIT])
        return 1


def is_roots_own(folder):
    """A folder only root can change, reached through no link the account
    made: entries in it stay as root made them."""
    status = os.stat(folder)
    return (stat.S_ISDIR(status.st_mode) and status.st_uid == 0 and not status.st_mode & 0o022
            and not linked_by_account(folder))


def writes_as_account(path):
    """Whether a step on `path` runs as the account: as root, everywhere but
    in a folder that only root can change."""
    return common.is_root() and not is_roots_own(os.path.dirname(os.path.abspath(path)))


def write_file(path, text, mode=0o600):
    """`path` holds `text`, replaced at once (a new file renamed over it)."""
    if writes_as_account(path):
        as_account(replace_file, path, text, mode)
        return
    replace_file(path, text, mode)
    if common.is_root():
        user = account()
        os.chown(path, user.pw_uid, user.pw_gid, follow_symlinks=False)


def replace_file(path, text, mode):
    partial = f"{path}.new"
    if os.path.lexists(partial):  # left by a step that failed, or put there
        os.remove(partial)
    with common.private_files():
        descriptor = os.open(partial, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o600)
    with os.fdopen(descriptor, "w", encoding="utf-8") as out:
        out.write(text)
        os.fchmod(out.fileno(), mode)
    os.replace(partial, path)


def make_dir(path, mode=0o700):
    """The account's folder `path`, made if missing, with `mode`. In a
    folder of root's own, root makes it and hands it over: nobody else can
    put anything in its place meanwhile."""
    if writes_as_account(path):
        as_account(make_own_dir, path, mode)
        return
    make_own_dir(path, mode)
    if common.is_root():
        user = account()
        os.chown(path, user.pw_uid, user.pw_gid, follow_symlinks=False)


def make_own_dir(path, mode):
    if not os.path.lexists(path):
        os.mkdir(path, mode)
    if not stat.S_ISDIR(os.lstat(path).st_mode):
        raise ToolError(f"{path} is not a folder: move it away")
    os.chmod(path, mode)


def remove(path):
    """A file or link of the account's, if there."""
    def remove_here(path):
        if os.path.lexists(path):
            os.remove(path)
    as_account(remove_here, path) if writes_as_account(path) else remove_here(path)


def remove_tree(path):
    """A folder of the account's with all it holds; a link is removed, never
    followed."""
    if writes_as_account(path):
        as_account(shutil.rmtree, path, True)
        return
    shutil.rmtree(path, ignore_errors=True)


def hand_over(path):
    """A tree root has just made, still root's alone, given to the account:
    from the leaves up, links themselves and never what they name, so the
    account holds nothing of it before the whole is made."""
    if not common.is_root():
        return
    if os.lstat(path).st_uid != 0:
        raise ToolError(f"{path} is not root's: refusing to hand it over again")
    user = account()
    for folder, dirs, files in os.walk(path, topdown=False):
        for name in dirs + files:
            os.chown(os.path.join(folder, name), user.pw_uid, user.pw_gid, follow_symlinks=False)
    os.chown(path, user.pw_uid, user.pw_gid, follow_symlinks=False)


def read_text(path, limit=1 << 20):
    """A file that root reads in a folder another user may write: opened
    without following a link, taken only when it is a plain file, of the
    account's or reached through no link the account made, and never more
    than `limit` bytes of it."""
    try:
        descriptor = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError as error:
        if error.errno != errno.ELOOP:
            raise
        raise ToolError(f"{path} is a link: refusing to follow it; put the file itself there") from None
    with os.fdopen(descriptor, "rb") as source:
        status = os.fstat(source.fileno())
        if common.is_root() and not (stat.S_ISREG(status.st_mode) and trusted(path, status.st_uid)):
            raise ToolError(f"{path} is not a plain file of {SERVER_OS_USER}'s, or is reached through a link "
                            f"{SERVER_OS_USER} made: refusing to read it as root")
        return source.read(limit).decode("utf-8", "replace")


def trusted(path, owner):
    """A file of the account's holds nothing the account could not read
    anyway; another one only when reached through no link the account made."""
    return owner == account().pw_uid or not linked_by_account(os.path.dirname(os.path.abspath(path)))


def linked_by_account(folder):
    """Whether a folder on the way to `folder` (itself included) is a link
    in a folder of the account's, which could lead anywhere."""
    on_the_way = os.path.abspath(folder)
    while on_the_way != "/":
        if os.path.islink(on_the_way) and os.lstat(os.path.dirname(on_the_way)).st_uid == account().pw_uid:
            return True
        on_the_way = os.path.dirname(on_the_way)
    return False
