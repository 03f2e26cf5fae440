"""The Dask cluster that `keelson convert` and `keelson tiles` spread their work over when given a scheduler."""

from __future__ import annotations

INSTALL_HINT = "pip install 'keelson[cluster]'"


class ClusterError(RuntimeError):
    """No Dask cluster to work on: dask.distributed is not installed, or the scheduler cannot be reached."""


def client_for(address: str, work: str):
    """A Dask client of the scheduler at `address` (tcp://HOST:PORT); `work` names what it is for in the errors."""
    try:
        from distributed import Client
    except ImportError:
        raise ClusterError(f"{work} needs dask.distributed: {INSTALL_HINT}") from None
    try:
        # Within distributed.comm.timeouts.connect (DASK_DISTRIBUTED__COMM__TIMEOUTS__CONNECT).
        return Client(address, set_as_default=False)
    except OSError as error:
        raise ClusterError(f"cannot reach the Dask scheduler at {address}: {error}") from None
