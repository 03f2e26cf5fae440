"""Converting over a Dask cluster: the charts of a run spread over the cluster's workers, each writing into the one
PostGIS database in per-chart transactions, as several converters into one database already may.

A task is the list entries of one cell, in list order (a base cell, and an update file delivered apart from it
later in the list), so that an update never races its own base cell. The workers need the keelson package and
the chart files under the same paths. A worker lost mid-run loses nothing: the chart it was writing is rolled
back with its connection, and Dask runs its task again elsewhere; a chart committed before the loss is found
current the second time. The events of the run reach the caller in list order of the tasks, as each task and
those before it are done."""

from __future__ import annotations

import secrets
import time
from pathlib import Path
from typing import Callable, Mapping, Sequence

def cell_groups(charts: Sequence[str | Path]) -> list[list[int]]:
    """The list's entries by cell (the file name's stem, as S-57 names a cell's base and update files), each
    group in list order, the groups in order of their first entry."""
    groups: dict[str, list[int]] = {}
    for index, chart in enumerate(charts):
        groups.setdefault(Path(chart).stem.upper(), []).append(index)
    return list(groups.values())


def convert_group(target: str, charts: list[str], resources: str, options: dict, stop_name: str) -> list[dict]:
    """On a worker: the run over one task's charts, its events in order. The run stops, its chart rolled back,
    once the client sets the Dask Event `stop_name`."""
    import _keelson_core
    from distributed import Event

    stop = Event(stop_name)
    events: list[dict] = []
    _keelson_core.process_charts(target, charts, resources, on_event=events.append, interrupted=stop.is_set,
                                 **options)
    return events


def _in_list_terms(events: list[dict], indexes: list[int]) -> list[dict]:
    """A task's events with its chart indexes turned into the list's."""
    moved = []
    for event in events:
        event = dict(event)
        if event.get("index") is not None:
            event["index"] = indexes[event["index"]]
        if event["event"] == "chart_finished":
            event["result"] = {**event["result"], "index": event["index"]}
        if event["event"] == "line" and event["chart"] is not None:
            event["chart"] = indexes[event["chart"]]
        moved.append(event)
    return moved


def failed_result(index: int, path: str, line: str) -> dict:
    """The result of a chart that no task could convert, as process_charts gives one."""
    return {"index": index, "path": path, "status": "failed", "edition": None, "update": None, "applied": None,
            "incomplete": False, "was": "absent", "was_edition": None, "was_update": None, "reason": "",
            "errors": [line], "warnings": [], "rows": {}}


def convert(client, target: str, charts: Sequence[str | Path], resources: str, *,
            on_event: Callable[[Mapping], None], interrupted: Callable[[], bool], jobs: int = 2,
            **options) -> bool:
    """Converts `charts` into the PostGIS database `target` over `client`'s cluster, handing the events to
    `on_event` as `process_charts` would, task by task in list order. `options` are process_charts' keywords.
    Polls `interrupted`; once it says yes, no task starts, the running ones stop (each chart being written rolled
    back) and False is returned."""
    from distributed import Event

    charts = [str(chart) for chart in charts]
    stop_name = f"keelson-stop-{secrets.token_hex(8)}"
    stop = Event(stop_name, client=client)
    groups = cell_groups(charts)
    futures = [client.submit(convert_group, target, [charts[i] for i in group], resources,
                             {**options, "jobs": jobs}, stop_name, pure=False, retries=2,
                             priority=len(groups) - number)
               for number, group in enumerate(groups)]
    try:
        for group, future in zip(groups, futures):
            while True:
                if interrupted():
                    # Tasks queued never start; running ones stop at their next check, the chart being written
                    # rolled back on its worker.
                    stop.set()
                    client.cancel([pending for pending in futures if not pending.done()])
                    return False
                if future.done():
                    break
                time.sleep(0.05)
            try:
                events = _in_list_terms(future.result(), group)
            except Exception as error:  # the task failed on every try: its charts failed, the run goes on
                events = [{"event": "chart_finished", "index": index,
                           "result": failed_result(index, charts[index], f"[ERROR] Not converted on the cluster "
                                                                         f"({type(error).__name__}: {error}): "
                                                                         f"{charts[index]}")}
                          for index in group]
            for event in events:
                on_event(event)
        return True
    finally:
        # The stop stays set: a task still running sees it at its next check.
        client.cancel([future for future in futures if not future.done()])
