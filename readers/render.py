#!/usr/bin/python3
"""Every reader table, rendered from the results (readers/results/*.json,
results.py): each release's verdicts with their proofs, controls, why and
HTTP tables, and the page at a glance over all of them.

    render.py            write every table into readers/tables, and the
                         README's rows at a glance
    render.py --check    exit 3, with a line for each, when a table in
                         readers/tables, or the README's rows at a glance,
                         is not what the results make

The harness prints its tables through the same functions, so that what a
run prints and what is kept are made one way.
"""

import os
import re
import sys

import manifests
import results

HERE = os.path.dirname(os.path.abspath(__file__))
TABLES = os.path.join(HERE, "tables")
README = os.path.join(os.path.dirname(HERE), "README.md")
RELEASES = [("bookworm", "Debian 12"), ("trixie", "Debian 13"), ("forky", "Debian testing")]

# A table's columns: (heading, the row's key).
ANSWER_COLUMNS = [("opens", "opens"), ("five fields, true shapes", "shapes"), ("values", "values"),
                  ("rest of the file", "rest")]
TABLE_COLUMNS = [("reader", "reader"), ("version", "version")] + ANSWER_COLUMNS + [("note", "note")]
CONTROL_COLUMNS = [("reader", "reader"), ("control", "control"), ("version", "version")] + ANSWER_COLUMNS + \
    [("the reader's limit", "limit"), ("note", "note")]
PROOF_HEADING = "| reader | cannot ask for | how it was tried | what the reader said |"
PROOFS_TITLE = "### cannot ask for: how each was tried, and what the reader said"
# The round trips the table over HTTP shows, in milliseconds.
DELAYS_MS = (20, 50)


def cut(text, most):
    return text if len(text) <= most else text[:most - 3] + "..."


def rows_table(rows, columns=TABLE_COLUMNS):
    """A Markdown table of ROWS, its note cut at 400 characters."""
    table = ["| " + " | ".join(heading for heading, _ in columns) + " |", "|" + "---|" * len(columns)]
    for row in rows:
        table.append("| " + " | ".join(cut(row["note"], 400) if key == "note" else str(row[key])
                                       for _, key in columns) + " |")
    return "\n".join(table)


def controls_table(rows):
    return rows_table(rows, CONTROL_COLUMNS)


def proofs_table(proofs):
    """Each proof that a reader cannot ask for some items; what it said is
    cut at 300 characters."""
    table = [PROOF_HEADING, "|---|---|---|---|"]
    for proof in proofs:
        cells = [proof["reader"], ", ".join(proof["items"]), proof["tried"], cut(proof["said"], 300)]
        table.append("| " + " | ".join(c.replace("|", "\\|") for c in cells) + " |")
    return "\n".join(table)


def verdicts_page(found):
    """A release's verdicts and, below them, its proofs."""
    return rows_table(found["verdicts"]) + f"\n\n{PROOFS_TITLE}\n\n" + proofs_table(found.get("proofs", []))


def why_table(rows):
    lines = ["| reader | change | what it moves |", "|---|---|---|"]
    lines += [f"| {row['reader']} | {row['change']} | {row['moves']} |" for row in rows]
    return "\n".join(lines)


def _seconds(value, modelled=False):
    if value is None:
        return ""
    return ("≈ " if modelled else "") + (f"{value:.2f} s" if value < 100 else f"{value:.0f} s")


def http_table(rows):
    lines = ["| reader | question | works | requests | bytes | time on loopback | at 20 ms | at 50 ms | note |",
             "|---|---|---|---|---|---|---|---|---|"]
    for row in rows:
        cells = []
        for ms in DELAYS_MS:
            measured = row["delayed"].get(str(ms))
            cells.append(_seconds(measured) if measured is not None else _seconds(row["model"].get(str(ms)), True))
        notes = [row["note"]] if row["note"] else []
        first = str(DELAYS_MS[0])
        if row["delayed"] and row["loopback"] is not None and row["delayed"].get(first) is not None:
            notes.append(f"model at {first} ms {row['model'][first]:.2f} s")
        if row["at once"] > 1:
            notes.append(f"up to {row['at once']} requests at once")
        note = "; ".join(notes).replace("|", "\\|")
        lines.append(f"| {results.http_name(row)} | {row['question']} | {row['works']} | {row['requests']} | "
                     f"{row['bytes']:,} | {_seconds(row['loopback'])} | {cells[0]} | {cells[1]} | {note} |")
    return "\n".join(lines)


# The page at a glance.

MARKS = {"yes": "✓", "partly": "◐", "no": "✗", "n/a": "–"}


def groups(order):
    """The groups of the page at a glance, each with its readers by their
    manifests (manifests.py), in ORDER (the tables' rows) where they are
    there, and the groups in the order of their first rows."""
    rows = manifests.rows()
    ranked = sorted(rows, key=lambda name: order.index(name) if name in order else len(order))
    groups = list(dict.fromkeys(rows[name]["group"] for name in ranked))
    return [(group, [name for name in ranked if rows[name]["group"] == group]) for group in groups]


def routes():
    """Each reader's rows over HTTP, by its manifest."""
    return {name: row["over http"] for name, row in manifests.rows().items() if row["over http"]}


def cause(note, most=90, said=""):
    """The crash or the one-line cause in a row's note: its first part that
    is the reader's own words, not the harness's lists nor what its
    manifest says of every row (SAID), cut at MOST."""
    crash = re.search(r"crashed[^;]*", note)
    if crash:
        return crash.group(0)
    for part in note.split("; "):
        if part and not part.startswith(("shapes:", "values:", "rest:", "cannot ask for:")) and \
                not (said and part.startswith(said)):
            return cut(part, most)
    return ""


def thread_links(thread):
    """Each upstream thread a reproducer names, as a short link."""
    links = []
    for url in re.findall(r"https://\S+[^\s).,;]", thread):
        found = re.match(r"https://github\.com/[^/]+/([^/]+)/(?:issues|pull)/(\d+)", url)
        links.append(f"[{found.group(1)}#{found.group(2)}]({url})" if found else f"[thread]({url})")
    return links


def glance_marks(row, cannot_ask):
    """A row's four answers as marks; the rest's in brackets when the
    reader left items out of it as "cannot ask for"."""
    answers = [row[key] for key in results.ANSWERS]
    if answers[:2] == ["n/a", "n/a"]:
        return "not packaged"
    marks = [MARKS[v] for v in answers]
    if cannot_ask:
        marks[3] = f"({marks[3]})"
    return " ".join(marks)


def glance_note(row, cannot_ask, reproducers):
    """What a cell's footnote says: the crash or the one-line cause, what
    the reader cannot ask for, its reproducers and upstream threads."""
    answers = tuple(row[key] for key in results.ANSWERS)
    parts = []
    why = cause(row["note"], 300, manifests.row(row["reader"])["note"]) if answers != ("yes",) * 4 and answers[:2] != ("n/a", "n/a") else ""
    if why:
        parts.append(why.replace("|", "/") + ("" if why.endswith((".", "!", "?")) else "."))
    if cannot_ask:
        parts.append("Cannot ask for " + ", ".join(cannot_ask) + ".")
    found = [r for r in reproducers if r["reader"] == row["reader"]]
    if found:
        parts.append("Reproduced by " + ", ".join(
            f"[{r['script']}](../{os.path.relpath(r['source'], HERE)})" for r in found) + ".")
    threads = list(dict.fromkeys(link for r in found for link in thread_links(r.get("thread", ""))))
    if threads:
        parts.append("Upstream: " + ", ".join(threads) + ".")
    related = list(dict.fromkeys(link for r in found for link in thread_links(r.get("related", ""))
                                 if link not in threads))
    if related:
        parts.append("Related: " + ", ".join(related) + ".")
    return " ".join(parts)


def short(name):
    """A route over HTTP's name on the page at a glance, as its manifest
    gives it, or its last part after a comma."""
    given = {route: text for row in manifests.rows().values() for route, text in row["at a glance"].items()}
    return given.get(name, name.split(",")[-1].strip())


def http_cell(rows, reader):
    """The questions over HTTP that READER's routes answered right, of
    those asked, from the file's own rows (not its copies')."""
    parts = []
    for name in routes().get(reader, []):
        answers = [row["works"] for row in rows if row["reader"] == name and not row["copy"]]
        if not answers:
            continue
        asked = [works for works in answers if works in ("yes", "no")]
        if not asked:
            parts.append(f"{short(name)}: not packaged" if "not packaged" in answers else "")
            continue
        parts.append(f"{short(name)} {sum(w == 'yes' for w in asked)}/{len(asked)}")
    return " · ".join(p for p in parts if p)


def releases_said(where, shown):
    if len(where) == len(shown) > 1:
        return "every release"
    return where[0] if len(where) == 1 else ", ".join(where[:-1]) + " and " + where[-1]


def glance_page(by_release):
    """The page at a glance, from each release's results: a cell a reader
    and release, its four marks and a footnote number; the notes below
    each table, one for each text, however many cells share it."""
    import reproduce
    lines = ["# Every reader at a glance", "",
             "Made by `readers/render.py` from each release's results (`readers/results/*.json`), as the release "
             "tables (`readers/tables/expected-*.md`) and the tables over HTTP (`readers/tables/http-*.md`) are; "
             "`make readers-check` fails when it is not what they make. Each cell gives the four answers, in "
             "order: opens, the five fields' true shapes, the values, the rest of the file; and a footnote, where "
             "there is one, with the crash or the one-line cause, what the reader cannot ask for, and, for a "
             "failure of the file's (one the reader's control does not share, or any of the swath library's "
             "readers, whose control is the file itself), its reproducer in its folder of `readers/implementations/` (`make "
             "readers-reproduce DIR=…` runs them on a small twin of the file, with a report for each) and the "
             "reader's upstream thread, where one is known. The last columns give, for each release, the "
             "questions over HTTP answered right, of those asked (`make readers-http`).", "",
             "Legend: ✓ yes · ◐ partly · ✗ no · – nothing to ask · (✓) of what the reader can ask for: it "
             "cannot ask for some of the rest of the file", ""]
    shown = [(code, name) for code, name in RELEASES if code in by_release]
    verdict_rows = {code: {row["reader"]: row for row in by_release[code].get("verdicts", [])} for code, _ in shown}
    unaskable = {code: {} for code, _ in shown}
    for code, _ in shown:
        for proof in by_release[code].get("proofs", []):
            items = unaskable[code].setdefault(proof["reader"], [])
            items += [item for item in proof["items"] if item not in items]
    http = {code: by_release[code]["http"] for code, _ in shown if "http" in by_release[code]}
    found = {code: reproduce.reproducers(code) for code, _ in shown}
    head = ["reader"] + [name for _, name in shown] + [f"over HTTP, {name}" for code, name in shown if code in http]
    numbers = {}
    order = list(dict.fromkeys(name for rows in verdict_rows.values() for name in rows))
    placed_in = groups(order)
    for group, readers in placed_in:
        if not readers:
            continue
        lines += [f"## {group}", "", "| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
        notes = []
        for reader in readers:
            row = [reader]
            for code, _ in shown:
                verdict = verdict_rows[code].get(reader)
                if verdict is None:
                    row.append("")
                    continue
                cannot = unaskable[code].get(reader, [])
                cell = glance_marks(verdict, cannot)
                note = glance_note(verdict, cannot, found[code])
                if note:
                    if (reader, note) not in numbers:
                        numbers[(reader, note)] = len(numbers) + 1
                        notes.append((numbers[(reader, note)], reader, note, []))
                    number = numbers[(reader, note)]
                    next(n for n in notes if n[0] == number)[3].append(dict(shown)[code])
                    cell += f" [{number}](#note-{number})"
                row.append(cell)
            row += [http_cell(http[code], reader) for code, _ in shown if code in http]
            lines.append("| " + " | ".join(row) + " |")
        lines.append("")
        if notes:
            lines += [f'{number}. <a id="note-{number}"></a>{reader}, {releases_said(where, shown)}: {note}'
                      for number, reader, note, where in notes]
            lines.append("")
    listed = {reader for _, readers in placed_in for reader in readers}
    missing = sorted(set().union(*(set(rows) for rows in verdict_rows.values())) - listed)
    if missing:
        raise KeyError("readers with no manifest (readers/implementations): " + ", ".join(missing))
    placed = {name for names in routes().values() for name in names}
    unplaced = sorted({row["reader"] for rows in http.values() for row in rows} - placed)
    if unplaced:
        raise KeyError("readers over HTTP under no reader of the matrix: " + ", ".join(unplaced))
    return "\n".join(lines)


# The tables a release's results make: file name -> how, from its section.
PER_RELEASE = [("expected-{}.md", "verdicts", verdicts_page), ("controls-{}.md", "controls",
                                                                 lambda found: controls_table(found["controls"])),
               ("why-{}.md", "why", lambda found: why_table(found["why"])),
               ("http-{}.md", "http", lambda found: http_table(found["http"]))]


def tables(folder=results.FOLDER):
    """Every table the results in FOLDER make: file name -> its text."""
    by_release = {code: results.load(results.path_of(code, folder)) for code in results.releases(folder)}
    made = {}
    for code, found in by_release.items():
        for name, section, how in PER_RELEASE:
            if section in found:
                made[name.format(code)] = how(found) + "\n"
    made["summary.md"] = glance_page(by_release) + "\n"
    return made


def text_of(path):
    with open(path) as text:
        return text.read()


def cells(line):
    return [c.strip() for c in line.strip().strip("|").split(" | ")]


# The README shows this many of the page's first rows, the releases'
# columns of each.
README_ROWS = 3


def readme_text(page, text):
    """The README's TEXT with its rows at a glance made from the PAGE, with
    links from the top of the tree."""
    before, heading, after = text.partition("## Readers at a glance")
    if not heading:
        raise KeyError("the README has no section \"Readers at a glance\"")
    section, next_heading, rest = after.partition("\n## ")
    lines = section.split("\n")
    table = [n for n, line in enumerate(lines) if line.startswith("|")]
    if not table:
        raise KeyError("the README's section \"Readers at a glance\" has no table")
    head = [line for line in page.splitlines() if line.startswith("| reader |")][0]
    columns = 1 + sum(1 for c in cells(head)[1:] if not c.startswith("over HTTP"))
    rows = [line for line in page.splitlines() if line.startswith("| ") and not line.startswith("| reader |")]
    made = ["| " + " | ".join(cells(line)[:columns]) + " |" for line in [head] + rows[:README_ROWS]]
    made.insert(1, "|" + "---|" * columns)
    made = [line.replace("](../", "](readers/").replace("](#", "](readers/tables/summary.md#") for line in made]
    lines[table[0]:table[-1] + 1] = made
    return before + heading + "\n".join(lines) + next_heading + rest


def drift(made, folder=TABLES, readme=README):
    """Each kept table that is not what the results make, as a line."""
    lines = []
    for name, text in sorted(made.items()):
        path = os.path.join(folder, name)
        kept = text_of(path) if os.path.exists(path) else None
        if kept != text:
            lines.append(f"render: readers/tables/{name} is "
                         f"{'missing' if kept is None else 'not what the results make'}")
    lines += [f"render: readers/tables/{name} is made from no results" for name in sorted(os.listdir(folder))
              if name.endswith(".md") and name not in made]
    if text_of(readme) != readme_text(made["summary.md"], text_of(readme)):
        lines.append("render: the README's rows at a glance are not what the results make")
    return lines


def main(argv):
    made = tables()
    if "--check" in argv[1:]:
        lines = drift(made)
        for line in lines:
            print(line, file=sys.stderr)
        if lines:
            print("render: make them again from the results: /usr/bin/python3 readers/render.py", file=sys.stderr)
        return 3 if lines else 0
    if argv[1:]:
        print(__doc__, file=sys.stderr)
        return 2
    for name, text in made.items():
        with open(os.path.join(TABLES, name), "w") as out:
            out.write(text)
    readme = readme_text(made["summary.md"], text_of(README))
    if readme != text_of(README):
        with open(README, "w") as out:
            out.write(readme)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
