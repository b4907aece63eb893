"""A cluster site: create, start, stop, reload, sync-crl, status, switchover, replace."""
from ..backups import pgbackrest
from ..cluster import pg_cluster
from ..databases import sizing
from ..errors import EXIT_OK, EXIT_USAGE, ToolError
from .options import refuse_out_of_range


def cmd_cluster(args):
    action = args.cluster_command
    if action == "create":
        stations = args.stations or sizing.DEFAULT_STATIONS
        refuse_out_of_range("cluster create", "--stations", stations, sizing.MAX_STATIONS, EXIT_USAGE)
        refuse_out_of_range("cluster create", "--backup-retention", args.backup_retention, pgbackrest.MAX_RETENTION,
                            EXIT_USAGE)
        if args.backup_retention is not None and not args.backup_repo:
            raise ToolError("cluster create: --backup-retention needs --backup-repo", EXIT_USAGE)
        print(pg_cluster.create(args.dir, pg_cluster.parse_nodes(args.node), stations, args.failure_detection,
                                not args.no_sample, args.backup_repo or "", args.backup_retention or 0))
    elif action == "status":
        for line in pg_cluster.status(args.dir, args.wait):
            print(line)
    elif action == "switchover":
        print(pg_cluster.switchover(args.dir, args.to or ""))
    elif action == "replace":
        print(pg_cluster.replace(args.dir, args.name))
    else:
        print({"start": pg_cluster.start_node, "stop": pg_cluster.stop_node, "reload": pg_cluster.reload_node,
               "sync-crl": pg_cluster.sync_revocation_list}[action](args.dir))
    return EXIT_OK


def add(command):
    cluster = command("cluster", "a cluster of PostgreSQL servers that goes on when one machine dies", """\
A cluster site: PostgreSQL on two or more machines (three keep taking
payments when one dies), each run by Patroni with an etcd member, one
primary and synchronous standbys; TLS between all of them (docs/cluster.md).
  create SRV --node NAME=ADDRESS...: the site and its authorities, and one
  folder per node in SRV/nodes/NAME to copy onto that machine.
  start NODE / stop NODE: the node's etcd and Patroni (with its PostgreSQL),
  run by the server's OS user, on the machine the folder is on.
  reload NODE: the node's server reads its files again (a new revocation list).
  sync-crl NODE: install the revocation list that revoke published in etcd,
  when it is newer and signed by the site's authority (the node's timer
  telmar-crl@ runs it every minute).
  status SRV [--wait SECONDS]: each node's role, state and lag.
  switchover SRV [--to NAME]: a planned change of primary.
  replace SRV NAME: a dead node's machine is replaced by a new one with the
  same address and an empty disk: run before starting the new one.""")
    actions = cluster.add_subparsers(dest="cluster_command", metavar="ACTION", required=True)
    create = actions.add_parser("create", help="make a cluster site and its node folders")
    create.add_argument("dir", metavar="SRV")
    create.add_argument("--node", action="append", required=True, metavar="NAME=ADDRESS",
                        help="a node: its name and the address stations reach it at (all on one port, 5432)")
    create.add_argument("--stations", type=int, metavar="N",
                        help=f"the stations each node is sized for (default {sizing.DEFAULT_STATIONS})")
    create.add_argument("--failure-detection", choices=sorted(pg_cluster.DETECTION), default="standard",
                        help="how soon a dead primary is replaced: standard (a 30 s lease) or fast (5 s, "
                             "for a LAN that never stalls)")
    create.add_argument("--no-sample", action="store_true", help="empty tables")
    create.add_argument("--backup-repo", metavar="REPO",
                        help="the folder that keeps the cluster's backups and archived WAL, at the same path on "
                             "every node (a shared folder); without it the cluster keeps no backups")
    create.add_argument("--backup-retention", type=int, metavar="N",
                        help=f"full backups kept (default {pgbackrest.DEFAULT_RETENTION})")
    for action, summary in (("start", "start a node's etcd and Patroni"), ("stop", "stop a node"),
                            ("reload", "have a node's server read its files again"),
                            ("sync-crl", "install the revocation list published by revoke")):
        actions.add_parser(action, help=summary).add_argument("dir", metavar="NODE")
    status = actions.add_parser("status", help="each node's role, state and lag")
    status.add_argument("dir", metavar="SRV")
    status.add_argument("--wait", type=float, default=0, metavar="SECONDS",
                        help="first wait until there is a primary and every node streams from it")
    switchover = actions.add_parser("switchover", help="a planned change of primary")
    switchover.add_argument("dir", metavar="SRV")
    switchover.add_argument("--to", metavar="NAME", help="the new primary (default: the synchronous standby)")
    replace = actions.add_parser("replace", help="let a new machine take a dead node's place")
    replace.add_argument("dir", metavar="SRV")
    replace.add_argument("name", metavar="NAME", help="the dead node")
    cluster.set_defaults(run=cmd_cluster)
