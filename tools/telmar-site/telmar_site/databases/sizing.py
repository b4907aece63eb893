"""What a site's own server is sized for: the stations it is planned for.

A station keeps one session per data source and login; on a site both data
sources reach one database with one login, so a station holds one session
(none while it has been idle longer than the site's CPTimeout). The server
takes max_connections = stations x CONNECTIONS_PER_STATION + RESERVED:
the reserve is the site tool's and the administrator's sessions and
PostgreSQL's three superuser slots. docs/operations.md tables what hotels
of 10, 50 and 200 tills need."""

CONNECTIONS_PER_STATION = 1
RESERVED = 10
# PostgreSQL's own default of 100 connections.
DEFAULT_STATIONS = 90
MAX_STATIONS = 5000
# Shared buffers: PostgreSQL's default and a little more for each station;
# each session also takes memory of its own while it works.
BASE_SHARED_BUFFERS_MB = 128
SHARED_BUFFERS_MB_PER_STATION = 1
SESSION_MB = 10
# A session idle this long is ended by the server. Stations close their
# kept sessions themselves after CPTimeout (60 s) and never use one idle
# longer, so this only reaps tills that were switched off or left alone.
IDLE_SESSION_TIMEOUT = "5min"


def max_connections(stations):
    return stations * CONNECTIONS_PER_STATION + RESERVED


def shared_buffers_mb(stations):
    return BASE_SHARED_BUFFERS_MB + stations * SHARED_BUFFERS_MB_PER_STATION


def memory_mb(stations):
    """What the server's processes need at most, in MiB."""
    return shared_buffers_mb(stations) + max_connections(stations) * SESSION_MB


def server_settings(stations):
    return [f"# Sized for {stations} stations (telmar-site create --stations).",
            f"max_connections = {max_connections(stations)}",
            "superuser_reserved_connections = 3",
            f"shared_buffers = {shared_buffers_mb(stations)}MB"]


def stations_for(connections):
    """How many stations a server of `connections` slots takes."""
    return max(0, (connections - RESERVED) // CONNECTIONS_PER_STATION)
