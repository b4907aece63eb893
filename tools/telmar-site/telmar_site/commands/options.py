"""Checks of arguments that several command groups share."""
import os

from .. import common
from ..common import PROG
from ..errors import EXIT_FAILED, ToolError


def refuse_used_folder(path):
    if not os.path.exists(path):
        return
    if not os.path.isdir(path):
        raise ToolError(f"{path} exists and is not a directory")
    if os.listdir(path):
        if os.path.isfile(os.path.join(path, common.SETTINGS_FILE)):
            raise ToolError(f"{path} exists and holds a site; refusing to overwrite it ({PROG} destroy {path} first)")
        raise ToolError(f"{path} exists and is not empty; refusing to overwrite it")


def refuse_out_of_range(command, option, value, highest, code=EXIT_FAILED):
    """A count option given (not None) must be 1 to `highest`."""
    if value is not None and not 1 <= value <= highest:
        raise ToolError(f"{command}: {option} must be 1 to {highest}", code)
