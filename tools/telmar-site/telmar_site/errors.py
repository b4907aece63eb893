"""Exit codes and the one error type every command reports through."""

EXIT_OK = 0
EXIT_FAILED = 1          # an error; for check: the ledger disagrees
EXIT_USAGE = 2           # the command line is wrong
EXIT_COULD_NOT_CHECK = 3  # check could not read the ledger


class ToolError(Exception):
    """A failure to tell the operator about, with the exit code to end with."""

    def __init__(self, message, code=EXIT_FAILED):
        super().__init__(message)
        self.code = code


class CouldNotCheck(ToolError):
    def __init__(self, message):
        super().__init__(message, EXIT_COULD_NOT_CHECK)
