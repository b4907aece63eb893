"""The command line: the contract with IT staff and with the tests."""
import argparse
import sys

from .commands import GROUPS
from .common import PROG
from .release import RELEASE
from .errors import EXIT_COULD_NOT_CHECK, EXIT_FAILED, EXIT_OK, EXIT_USAGE, ToolError


EXIT_CODES = f"""exit status:
  {EXIT_OK}  done (check: the ledger agrees)
  {EXIT_FAILED}  failed, with the reason on stderr (check: the ledger disagrees;
     sql: a statement failed)
  {EXIT_USAGE}  the command line is wrong
  {EXIT_COULD_NOT_CHECK}  check only: could not check (database locked or unreadable,
     server unreachable), with the reason on stderr"""


def parser():
    top = argparse.ArgumentParser(
        prog=PROG, formatter_class=argparse.RawDescriptionHelpFormatter, epilog=EXIT_CODES,
        description="Create, run, query, check and remove TELMAR sites; enrol and revoke the "
                    "stations of a PostgreSQL server. 'telmar-site COMMAND --help' tells more.")
    top.add_argument("--version", action="version", version=f"{PROG} {RELEASE}")
    commands = top.add_subparsers(dest="command", metavar="COMMAND")

    def command(name, summary, description):
        sub = commands.add_parser(name, help=summary, description=description, epilog=EXIT_CODES,
                                  formatter_class=argparse.RawDescriptionHelpFormatter)
        return sub

    for group in GROUPS:
        group.add(command)
    describe_actions(top)
    return top


def describe_actions(parser):
    """Every action of a command (cluster create, card load...) tells in its
    own help what it does, from its summary, and the exit codes."""
    for subparsers in (a for a in parser._actions if isinstance(a, argparse._SubParsersAction)):
        summaries = {choice.dest: choice.help for choice in subparsers._choices_actions}
        for name, sub in subparsers.choices.items():
            summary = summaries.get(name) or name
            sub.description = sub.description or f"{summary[0].upper()}{summary[1:]}."
            sub.epilog = sub.epilog or EXIT_CODES
            sub.formatter_class = argparse.RawDescriptionHelpFormatter
            describe_actions(sub)


def main(argv):
    arguments = parser().parse_args(argv)
    if not getattr(arguments, "run", None):
        parser().print_help(sys.stderr)
        return EXIT_USAGE
    try:
        return arguments.run(arguments)
    except ToolError as error:
        print(f"{PROG}: {error}", file=sys.stderr)
        return error.code
    except KeyboardInterrupt:
        print(f"{PROG}: interrupted", file=sys.stderr)
        return EXIT_FAILED
    except OSError as error:
        print(f"{PROG}: {os_error_text(error)}", file=sys.stderr)
        return EXIT_FAILED
    except Exception as error:  # the last word is a message, never a traceback
        print(f"{PROG}: unexpected failure ({type(error).__name__}: {error}); nothing more was done. "
              f"Please report it with the command line", file=sys.stderr)
        return EXIT_FAILED


def os_error_text(error):
    """What the system refused, on which file: 'X: No such file or directory'."""
    where = " and ".join(str(name) for name in (error.filename, error.filename2) if name)
    return f"{where}: {error.strerror}" if where and error.strerror else str(error)
