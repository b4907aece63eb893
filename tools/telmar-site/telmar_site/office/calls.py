"""The card office's calls: one office procedure each, exactly once.

Every call carries a request identifier of its own. On PostgreSQL a call
whose answer is lost (the connection broke) is asked again with the same
identifier: the procedure finds the first call's claim and answers with its
result, so the money moves once whatever happened to the first answer. On
SQLite the call is one INSERT into the procedure's view."""
import decimal
import getpass
import re
import sqlite3
import subprocess
import time
import uuid

from ..databases.pg_common import psql_argv, psql_env
from ..errors import EXIT_USAGE, ToolError

# The procedures and their arguments, in order: (PostgreSQL function with
# the types its arguments are cast to, SQLite view).
PROCEDURES = {
    "open": ("office_open", ("text", "text", "text", "text", "numeric", "text"), "OfficeOpen"),
    "bridge": ("office_bridge_open", ("text", "text", "integer", "integer", "text"), "OfficeBridgeOpen"),
    "load": ("office_load", ("text", "text", "numeric", "text", "text"), "OfficeLoad"),
    "adjust": ("office_adjust", ("text", "text", "numeric", "text"), "OfficeAdjust"),
    "close": ("office_close", ("text", "text", "text", "text"), "OfficeClose"),
    "replace": ("office_replace", ("text", "text", "text", "text"), "OfficeReplace"),
    "pin": ("office_pin", ("text", "text", "text"), "OfficePin"),
}
# Standing changes: one SQLite view, and on PostgreSQL block or unblock.
STATUS_OPERATIONS = ("lost", "freeze", "unfreeze")

# A lost answer is asked again for this long: a server restarting or failing
# over comes back within it.
RETRY_SECONDS = 30
PSQL_CONNECTION_LOST = 2
MONEY = re.compile(r"^-?[0-9]{1,12}(\.[0-9]{1,2})?$")


def new_request():
    return uuid.uuid4().hex


def money_argument(value, what, signed=False, zero=False):
    """Decimal text with at most two decimals, checked before anything is
    sent; the procedures check again. Only an adjustment is `signed`; only a
    quota may be `zero`."""
    well_formed = MONEY.match(value or "") and (signed or not value.startswith("-"))
    if not well_formed or not (zero or decimal.Decimal(value)):
        kind = "an amount other than 0" if signed else "0 or more" if zero else "a positive amount"
        raise ToolError(f"{what} must be {kind} with at most 2 decimals: {value!r}", EXIT_USAGE)
    return value


def run(site, backend, operation, *arguments, request=""):
    """Runs an office operation; returns the line the procedure answered.
    `request`: the identifier of an earlier call to repeat."""
    request = request or new_request()
    if site.kind() == "sqlite":
        return run_sqlite(backend.database_file(site), operation, request, arguments)
    return run_postgresql(backend.office_connection(site), operation, request, arguments)


def pg_statement(operation):
    if operation in STATUS_OPERATIONS:
        if operation == "unfreeze":
            return "SELECT office_unblock(:'a0'::text, :'a1'::text, :'a2'::text)"
        return f"SELECT office_block(:'a0'::text, :'a1'::text, {operation == 'lost'}, :'a2'::text)"
    function, types, _ = PROCEDURES[operation]
    return f"SELECT {function}(" + ", ".join(f"NULLIF(:'a{i}', '')::{kind}" if kind != "text" else f":'a{i}'::text"
                                             for i, kind in enumerate(types)) + ")"


def run_postgresql(connection, operation, request, arguments):
    values = (request, *arguments)
    variables = [option for i, value in enumerate(values) for option in ("-v", f"a{i}={value}")]
    argv = psql_argv(connection, "-X", "-At", "-v", "ON_ERROR_STOP=1", "-v", "VERBOSITY=terse", *variables)
    deadline = time.monotonic() + RETRY_SECONDS
    while True:
        result = subprocess.run(argv, input=pg_statement(operation) + ";\n", env=psql_env(),
                                capture_output=True, text=True, encoding="utf-8")
        if result.returncode == 0:
            return result.stdout.strip()
        # A server out of reach or a connection lost mid-call is asked again;
        # a refusal, or a login the server turned away, is final.
        if result.returncode != PSQL_CONNECTION_LOST or "FATAL:" in result.stderr:
            raise ToolError(refusal_text(result.stderr))
        if time.monotonic() > deadline:
            raise ToolError(f"{refusal_text(result.stderr)}: whether the call was done is not known. Once the "
                            f"server is back, give the same command again with --request {request}: "
                            "it is then done if it was not, and never twice")
        time.sleep(1)


def refusal_text(stderr):
    lines = [line for line in stderr.strip().splitlines() if line.strip()]
    for line in lines:
        if "card office refused" in line:
            return line[line.index("card office refused"):]
        if "permission denied for function office_adjust" in line:
            return "this login may not adjust balances (an office login made with office add --adjust may)"
        if "permission denied for function office_" in line:
            return "this login may not run the card office's procedures (use an office folder: office add)"
    return lines[-1] if lines else "the database did not answer"


def run_sqlite(database, operation, request, arguments):
    view = "OfficeStatus" if operation in STATUS_OPERATIONS else PROCEDURES[operation][2]
    values = (request, arguments[0], operation, *arguments[1:]) if operation in STATUS_OPERATIONS \
        else (request, *arguments)
    values = (*values, getpass.getuser())
    connection = sqlite3.connect(database, timeout=10, isolation_level=None)
    try:
        connection.execute(f"INSERT INTO {view} VALUES ({', '.join('?' * len(values))})", values)
        row = connection.execute("SELECT Result FROM OfficeRequest WHERE RequestId = ?", (request,)).fetchone()
    except sqlite3.Error as error:
        raise ToolError(str(error)) from error
    finally:
        connection.close()
    if row is None:
        raise ToolError(f"the office call {request} left no result")
    return row[0]
