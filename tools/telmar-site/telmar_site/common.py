"""What every kind of site shares: its folder and site.ini, the ODBC files,
the database scripts, and running the programs the tool drives."""
import contextlib
import glob
import grp
import os
import platform
import pwd
import shutil
import subprocess

from .errors import ToolError

PROG = "telmar-site"
SETTINGS_FILE = "site.ini"

# A pooled connection is kept this many seconds after its last use.
POOL_TIMEOUT_SECONDS = 60


def run(argv, *, input_text=None, env=None, cwd=None, capture=True, check=True, what=None):
    """Runs a program; with check, a failure raises ToolError naming `what`
    and the program's own message."""
    if shutil.which(argv[0]) is None and not os.path.isabs(argv[0]):
        raise ToolError(f"{argv[0]} not found: install it (scripts/install-deps.sh)")
    result = subprocess.run(argv, input=input_text, env=env, cwd=cwd, text=True, encoding="utf-8",
                            stdout=subprocess.PIPE if capture else None,
                            stderr=subprocess.PIPE if capture else None)
    if check and result.returncode != 0:
        detail = (result.stderr or result.stdout or "").strip() if capture else ""
        raise ToolError(f"{what or argv[0]} failed" + (f": {detail}" if detail else ""))
    return result


def current_user():
    return pwd.getpwuid(os.geteuid()).pw_name


def is_root():
    return os.geteuid() == 0


@contextlib.contextmanager
def private_files():
    """Files made inside are readable by their owner alone."""
    previous = os.umask(0o077)
    try:
        yield
    finally:
        os.umask(previous)


def write_private(path, text, mode=0o600):
    with private_files():
        with open(path, "w", encoding="utf-8") as out:
            out.write(text)
    os.chmod(path, mode)


def sql_dir():
    """share/telmar/db, beside the package's share/telmar/python."""
    scripts = os.path.normpath(os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "..", "db"))
    if not os.path.isfile(os.path.join(scripts, "sample.sql")):
        raise ToolError(f"cannot find the database scripts in {scripts}")
    return scripts


def read_sql(*parts):
    with open(os.path.join(sql_dir(), *parts), encoding="utf-8") as script:
        return script.read()


class Site:
    """A site folder and its site.ini: `[site]` and key=value lines."""

    def __init__(self, path):
        self.path = os.path.abspath(path)

    @classmethod
    def existing(cls, path):
        if not os.path.isdir(path):
            raise ToolError(f"{path} is not a directory")
        site = cls(path)
        if not os.path.isfile(site.file(SETTINGS_FILE)):
            raise ToolError(f"{path} is not a site: no {SETTINGS_FILE}")
        return site

    def file(self, *parts):
        return os.path.join(self.path, *parts)

    def settings(self):
        from .safety.account import read_text  # builds on this module
        values = {}
        try:
            text = read_text(self.file(SETTINGS_FILE))
        except OSError as error:
            raise ToolError(f"cannot read {self.file(SETTINGS_FILE)}: {error.strerror}") from None
        for line in text.splitlines():
            key, sep, value = line.partition("=")
            if sep and not line.lstrip().startswith(("#", ";", "[")):
                values.setdefault(key.strip(), value.strip())
        return values

    def setting(self, key, default=""):
        return self.settings().get(key, default)

    def add_settings(self, **values):
        with open(self.file(SETTINGS_FILE), "a", encoding="utf-8") as ini:
            for key, value in values.items():
                ini.write(f"{key}={value}\n")

    def kind(self):
        kind = self.setting("db")
        if not kind:
            raise ToolError(f"{self.path}/{SETTINGS_FILE} names no db")
        return kind


def odbc_driver_path(name, package):
    """Absolute path of the ODBC driver registered with unixODBC as `name`
    (from the Debian package `package`); the registration may name it
    relative to the multiarch odbc folder."""
    if shutil.which("odbcinst") is None:
        raise ToolError(f"odbcinst not found: install the Debian packages unixodbc and {package}")
    listing = run(["odbcinst", "-q", "-d", "-n", name], check=False).stdout
    driver = next((line.split("=", 1)[1].strip() for line in listing.splitlines()
                   if line.strip().startswith("Driver") and "=" in line), "")
    if not driver:
        raise ToolError(f"the {name} ODBC driver is not registered: install the Debian package {package}")
    if not os.path.isabs(driver):
        arch = f"/usr/lib/{platform.machine()}-linux-gnu/odbc/{driver}"
        found = [c for c in [arch, *sorted(glob.glob(f"/usr/lib/*/odbc/{driver}")), f"/usr/lib/odbc/{driver}"]
                 if os.path.isfile(c)]
        driver = found[0] if found else driver
    if not (os.path.isabs(driver) and os.path.isfile(driver)):
        raise ToolError(f"the {name} ODBC driver file '{driver}' is missing: reinstall the Debian package {package}")
    return driver


# A server that is full, starting or stopping is asked again for this long
# before the operator is told it is busy.
BUSY_WAIT_SECONDS = 20


def write_odbcinst(site, pooling, name, description, driver):
    """The pooling switch, how long a step waits for a busy server (read by
    the platform, which keeps the connections itself), and one driver."""
    text = f"[ODBC]\nPooling={'Yes' if pooling == 'on' else 'No'}\nBusyWait={BUSY_WAIT_SECONDS}\n\n"
    text += f"[{name}]\nDescription={description}\nDriver={driver}\n"
    if pooling == "on":
        text += f"CPTimeout={POOL_TIMEOUT_SECONDS}\n"
    write_text(site.file("odbcinst.ini"), text)


DATA_SOURCES = (("TELMARykt", "TELMAR one-card database"), ("TELMARdb", "TELMAR hotel database"))


def write_odbc_ini(site, driver, settings):
    """Both data sources with the same driver settings (key, value pairs).
    ${SITE} in a value stays literal: the platform expands it when the data
    sources are opened, so a site can be moved."""
    sections = []
    for dsn, description in DATA_SOURCES:
        lines = [f"[{dsn}]", f"Description={description}", f"Driver={driver}"]
        lines += [f"{key}={value}" for key, value in settings]
        sections.append("\n".join(lines) + "\n")
    write_text(site.file("odbc.ini"), "\n".join(sections))


def write_iccom(site):
    write_text(site.file("ICCOM.ini"), "[YKT_CFG]\nDrive1=YKTCOM.dll\n")


def write_text(path, text):
    with open(path, "w", encoding="utf-8") as out:
        out.write(text)


def group_id(name):
    try:
        return grp.getgrnam(name).gr_gid
    except KeyError:
        raise ToolError(f"there is no group named {name}") from None
