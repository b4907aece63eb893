"""A site's own server started with the machine: the unit template
telmar-server@.service (Debian package telmar-server) runs `serve` as the
postgres user, one instance per site, named by the site's escaped path.
A cluster node's folder has two, telmar-etcd@ and telmar-patroni@
(telmar-cluster-node), one per process of the node, and the timer
telmar-crl@ that installs revocation lists."""
import os
import pwd
import subprocess

from .. import common
from ..cluster import pg_cluster
from ..errors import EXIT_USAGE, ToolError
from .pg_common import SERVER_OS_USER
from .pg_server import Server

UNIT_TEMPLATE = "telmar-server@.service"
NODE_UNIT_TEMPLATES = {"etcd": "telmar-etcd@.service", "patroni": "telmar-patroni@.service"}
# Installs the revocation list that revoke published, every minute.
NODE_CRL_TIMER = "telmar-crl@.timer"


def own_server(site):
    if site.kind() != "postgresql" or site.setting("server") != "${SITE}":
        raise ToolError(f"{site.path} has no server of its own; only such a site's server is started by the unit")
    server = Server(site)
    if not server.has_data():
        raise ToolError(f"{server.data} holds no PostgreSQL data")
    return server


def unit_name(site):
    """The unit instances to enable for this site or cluster node."""
    if pg_cluster.is_node(site):
        require_server_user(site.path)
        return " ".join(instance(template, site.path) for template in (*NODE_UNIT_TEMPLATES.values(), NODE_CRL_TIMER))
    server = own_server(site)
    require_server_user(server.data)
    return instance(UNIT_TEMPLATE, site.path)


def require_server_user(path):
    owner = pwd.getpwuid(os.stat(path).st_uid).pw_name
    if owner != SERVER_OS_USER:
        raise ToolError(f"the unit runs the server as {SERVER_OS_USER}, but {path} belongs to {owner}; "
                        f"a site made by root has its server run by {SERVER_OS_USER}")


def instance(template, path):
    try:
        escaped = subprocess.run(["systemd-escape", "--path", f"--template={template}", path],
                                 capture_output=True, text=True, check=True)
    except (OSError, subprocess.CalledProcessError) as error:
        raise ToolError(f"systemd-escape failed: {error}") from error
    return escaped.stdout.strip()


def serve(site, process=None):
    """A site's server, or a cluster node's etcd or Patroni."""
    if pg_cluster.is_node(site):
        if process not in NODE_UNIT_TEMPLATES:
            raise ToolError(f"a cluster node runs two processes: serve {site.path} "
                            f"{' or '.join(NODE_UNIT_TEMPLATES)}", EXIT_USAGE)
        pg_cluster.serve_process(site, process)
    elif process:
        raise ToolError(f"only a cluster node's folder runs {process}; {site.path} is not one", EXIT_USAGE)
    serve_site(site)


def serve_site(site):
    """Becomes the site's postmaster, in the foreground: systemd watches this
    process and hears from it when it accepts connections (sd_notify)."""
    server = own_server(site)
    if common.is_root():
        raise ToolError(f"the server runs as {SERVER_OS_USER}, not as root")
    with open(os.path.join(server.data, "PG_VERSION"), encoding="utf-8") as version_file:
        version = version_file.read().strip()
    # The release that made pgdata, not the newest installed: another one
    # refuses the data folder.
    postgres = f"/usr/lib/postgresql/{version}/bin/postgres"
    if not os.access(postgres, os.X_OK):
        raise ToolError(f"{server.data} is a PostgreSQL {version} data folder: install postgresql-{version}")
    server.remove_stale_pid_file()
    # As `start` gives it, outside the configuration so that the site can move;
    # double quotes keep a path with a comma one folder.
    socket_dir = '"' + server.socket_dir.replace('"', '""') + '"'
    os.execv(postgres, [postgres, "-D", server.data, "-c", f"unix_socket_directories={socket_dir}"])
