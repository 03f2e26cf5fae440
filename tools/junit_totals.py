#!/usr/bin/env python3
"""Totals of JUnit XML reports (CTest's --output-junit, pytest's --junitxml), one line per report and a
last line over all of them in the form CI reads as a closing line:

    python3 tools/junit_totals.py "C++ (CTest)=build/dev/ctest.xml" "Python (pytest)=build/dev/pytest.xml"
    C++ (CTest): 184 ran, 184 passed, 0 failed, 0 skipped
    Python (pytest): 178 ran, 178 passed, 0 failed, 0 skipped
    all: 362 passed, 0 failed, 0 skipped

A test ran when it passed or failed (an error counts as a failure); a skipped or disabled test did not run.
A report that is missing or unreadable (its runner did not finish) counts as one failure. Exits 1 when
anything failed, else 0.
"""

from __future__ import annotations

import sys
import xml.etree.ElementTree as ElementTree
from collections import Counter


def outcomes(path: str) -> Counter:
    counts: Counter = Counter()
    for case in ElementTree.parse(path).getroot().iter("testcase"):
        children = {child.tag for child in case}
        status = case.get("status", "")  # CTest: run, fail, notrun, disabled
        if children & {"failure", "error"} or status == "fail":
            counts["failed"] += 1
        elif "skipped" in children or status in ("notrun", "disabled"):
            counts["skipped"] += 1
        else:
            counts["passed"] += 1
    return counts


def main(reports: list[str]) -> int:
    if not reports or any("=" not in report for report in reports):
        print(__doc__, file=sys.stderr)
        return 2
    total: Counter = Counter()
    for report in reports:
        label, path = report.split("=", 1)
        try:
            counts = outcomes(path)
        except (OSError, ElementTree.ParseError) as error:
            # Its runner did not finish: that is a failure, whatever else passed.
            print(f"{label}: no results, counted as one failure ({error})")
            total["failed"] += 1
            continue
        ran = counts["passed"] + counts["failed"]
        print(f"{label}: {ran} ran, {counts['passed']} passed, {counts['failed']} failed, {counts['skipped']} skipped")
        total += counts
    print(f"all: {total['passed']} passed, {total['failed']} failed, {total['skipped']} skipped")
    return 0 if total["failed"] == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
