"""Why each reader fails, measured: every reader whose answers on the file
are not all "yes" reads variants of it that each change one feature
(variants.py), run as the matrix runs it, and the table says which answers
each change moves, and from what to what, and whether a crash goes away or
appears.

The rest of the file is compared over the items a change leaves as they
were, so that the row for a change says how the reader reads the file
around it."""

import os
import sys
import tempfile
import time

import variants
from harness import FIELDS, REST, rest_matches, verdict, verdicts

ANSWERS = ("opens", "shapes", "values", "rest")
AS_WRITTEN = "(the file as written)"


def answers(report, untouched=None):
    """opens, shapes, values and rest, the last over the items UNTOUCHED
    (all by default); and how the reader ended its process, if it did."""
    if report.not_shipped:
        return None
    opens, shapes, values, rest = verdicts(report)
    askable = [item for item in (REST if untouched is None else untouched) if item not in report.cannot_ask]
    right_rest = {item for item in askable
                  if item in report.rest and rest_matches(item, report.rest[item], report.control)}
    if untouched is not None and opens != "no":
        rest = verdict(len(right_rest), len(askable)) if askable else "n/a"
    # A reader asked again after a crash has finished its last run: the
    # first crash, noted first, is how it ended.
    crashes = getattr(report, "crashes", None)
    ended = report.ended or (crashes[0].split(" reading ")[0] if crashes else None)
    return {"opens": opens, "shapes": shapes, "values": values, "rest": rest,
            "ended": ended.split(" (")[0] if ended else None,
            # what is right, one by one, for what moves within a verdict
            "right": {"shapes": {f for f in FIELDS if report.shapes.get(f) == FIELDS[f][1]},
                      "values": {f for f in FIELDS if report.values.get(f) is True},
                      "rest": right_rest if opens != "no" else set()}}


def describe(said):
    """The answers on the file as written, as a cell."""
    text = ", ".join(f"{key} {said[key]}" for key in ANSWERS)
    return text + (f"; {said['ended']}" if said["ended"] else "")


def moves(before, after):
    """What a change moved, as a cell."""
    moved = []
    for key in ANSWERS:
        now_right = sorted(after["right"].get(key, set()) - before["right"].get(key, set()))
        now_wrong = sorted(before["right"].get(key, set()) - after["right"].get(key, set()))
        if before[key] == after[key] and not (now_right or now_wrong):
            continue
        which = ([f"now right: {', '.join(now_right)}"] if now_right else []) + \
            ([f"now wrong: {', '.join(now_wrong)}"] if now_wrong else [])
        moved.append(f"{key} {before[key]} → {after[key]}" + (f" ({'; '.join(which)})" if which else ""))
    if before["ended"] and not after["ended"]:
        moved.append(f"no longer {before['ended']}")
    elif after["ended"] and not before["ended"]:
        moved.append(f"now {after['ended']}")
    elif before["ended"] != after["ended"]:
        moved.append(f"{before['ended']} → {after['ended']}")
    return "; ".join(moved) or "nothing"


def explain(path, readers, measure_report, pool, written=None, made=None):
    """The why table's rows for the file at PATH, as results.
    WRITTEN: the readers' reports on it, when they have read it already;
    MADE: each variant's file, made before (a suite's), by change."""
    if written is None:
        futures = {name: pool.submit(measure_report, path, name) for name in readers}
        written = {name: futures[name].result() for name in readers}
    with tempfile.TemporaryDirectory() as scratch:
        failing = []
        for name in readers:
            said = answers(written[name])
            if said and any(said[key] not in ("yes", "n/a") for key in ANSWERS):
                failing.append((name, written[name]))
        # Each variant made once, and only when some reader needs it.
        made = dict(made or {}) if failing else {}
        if failing and not made:
            for change, _, _, _ in variants.VARIANTS:
                made[change] = os.path.join(scratch, f"variant {len(made) + 1}.he5")
                variants.make(change, path, made[change])
        runs = {(name, change): pool.submit(measure_report, made[change], name, variants.environment(change))
                for name, _ in failing for change in made}
        rows = []
        started = time.monotonic()
        for name, report in failing:
            rows.append({"reader": name, "change": AS_WRITTEN, "moves": describe(answers(report))})
            for change, _, touched, _ in variants.VARIANTS:
                untouched = [item for item in REST if item not in touched]
                before = answers(report, untouched)
                after = answers(runs[(name, change)].result(), untouched)
                rows.append({"reader": name, "change": change, "moves": moves(before, after)})
            print(f"readers-why: {name}: {len(made)} changes read, {time.monotonic() - started:.0f} s in",
                  file=sys.stderr, flush=True)
    return rows
