"""The one interface behind which each kind of database sits."""
import abc
from dataclasses import dataclass

from ..errors import ToolError


@dataclass
class CreateOptions:
    with_sample: bool = True
    pooling: str = "on"
    group: str = ""          # an OS group that shares the site's database
    server: str = ""         # postgresql: the server site a station uses
    database: str = ""       # postgresql: that station's database
    listen: str = ""         # postgresql: ADDRESS:PORT for stations over TLS
    server_names: tuple = ()  # postgresql: more names for the server's certificate
    admin: str = ""          # postgresql: an administrator's connection to a server the hotel runs
    created_parents: tuple = ()
    stations: int = 0        # postgresql, own server: the stations it is sized for (0: the default)
    backup_repo: str = ""    # postgresql, own server: the backup repository folder ("": in the site)
    backup_retention: int = 0  # postgresql, own server: full backups kept (0: the default)


class Backend(abc.ABC):
    """One kind of database. `site` is a common.Site."""

    name = ""

    @abc.abstractmethod
    def create(self, site, options):
        """Makes the database (and server) of a new site whose site.ini
        holds db=<name>; returns the words that describe what was made."""

    @abc.abstractmethod
    def sql(self, site, statement):
        """Runs SQL as the site's administrator, rows to stdout; returns the
        exit code."""

    @abc.abstractmethod
    def rows(self, site, statement):
        """Runs one query as `sql` does; returns its rows as lists of texts."""

    @abc.abstractmethod
    def ledger(self, site):
        """(disagreements, summary): one line per member card whose balance
        disagrees, and the summary; raises CouldNotCheck when it cannot read."""

    def backup(self, site, path, full=False):
        """Copies the site's database to `path`, or (a backend that keeps a
        repository: path None) takes a backup there, incremental unless
        `full`; returns what it did."""
        raise ToolError(f"backup of a {self.name} site is not available in this release")

    def restore(self, site, path, to=None, timeline=None):
        """Replaces the site's database with the copy at `path`, or (path
        None) with the repository's latest point, or the last commit before
        the time `to`, along `timeline` (None: the newest)."""
        raise ToolError(f"restore of a {self.name} site is not available in this release")

    def backups(self, site):
        """The lines that list what can be restored."""
        raise ToolError(f"{self.name} sites keep no backups of their own: backup copies to a FILE")

    def warnings(self, site):
        """What `check` should point out besides the ledger."""
        return []

    def own_server(self, site, command):
        """The site's own server, for a command that works on one."""
        raise ToolError(f"{command}: {site.path} is a {self.name} site, without a server of its own")

    @abc.abstractmethod
    def outcome(self, site, request):
        """'done' when the call of `request` committed, 'void' when it never
        will (asking fences it); raises ToolError when it cannot be told."""

    @abc.abstractmethod
    def start(self, site):
        """Starts the site's own server; returns what it did."""

    @abc.abstractmethod
    def stop(self, site):
        """Stops the site's own server; returns what it did."""

    @abc.abstractmethod
    def destroy(self, site):
        """Removes what the site made outside its folder, and stops its server."""
