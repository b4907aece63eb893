"""The command line, one module per command group; each adds its commands
to the top parser with add(command)."""
from . import backups, card, certainty, cluster, monitoring, office, report, service, site, stations


GROUPS = (site, stations, cluster, certainty, backups, monitoring, service, card, office, report)
