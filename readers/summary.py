#!/usr/bin/python3
"""Every reader table at a glance: readers/tables/summary.md, made from the
release tables (readers/tables/expected-<release>.md) and the tables over HTTP
(readers/tables/http-<release>.md), one row a reader, one column a release.

    summary.py            print the page
    summary.py --check    exit 3 when readers/tables/summary.md is not what the
                          tables make (CI holds it so)
"""

import os
import re
import sys

import reproduce

HERE = os.path.dirname(os.path.abspath(__file__))
TABLES = os.path.join(HERE, "tables")
RELEASES = [("bookworm", "Debian 12"), ("trixie", "Debian 13"), ("forky", "Debian testing")]
MARKS = {"yes": "✓", "partly": "◐", "no": "✗", "n/a": "–"}
# The readers by language, as docs/readers.md groups them.
GROUPS = [
    ("Command-line tools", ["h5dump", "GDAL gdalinfo", "netCDF-C ncdump", "NCO ncks", "CDO sinfon", "NCL addfile",
                            "NCL addfile, as HDF5 (FILE.h5)"]),
    ("Python", ["h5py", "GDAL Python (multidimensional API)", "netCDF4-python", "xarray, h5netcdf engine",
                "xarray, h5netcdf engine, phony_dims=\"sort\"", "xarray, netcdf4 engine", "PyTables"]),
    ("The web (Node.js)", ["h5wasm", "jsfive"]),
    ("C: the swath library", ["HDF-EOS5 swath library, read-only", "HDF-EOS5 swath library, read-write"]),
    ("R", ["R hdf5r", "R rhdf5"]),
    ("Octave", ["Octave load"]),
    ("Java", ["HDF5 Java binding"]),
    ("Fortran", ["Fortran, HDF5 interface", "Fortran, swath library, read-only", "Fortran, swath library, read-write"]),
    ("IDL's language", ["GDL (IDL's language)", "GDL, NCDF routines"]),
    ("Ruby: the swath library", ["Ruby hdfeos5, swath library, read-only", "Ruby hdfeos5, swath library, read-write"]),
    ("Scilab", ["Scilab h5read"]),
    ("Perl", ["Perl PDL::IO::HDF5"]),
    ("Yorick", ["Yorick hdf5"]),
]
# The rows of the tables over HTTP that belong to each reader of the matrix.
OVER_HTTP = {
    "h5dump": ["h5dump --filedriver=ros3", "h5ls --vfd=ros3"],
    "GDAL gdalinfo": ["gdalinfo and gdal_translate, /vsicurl/"],
    "netCDF-C ncdump": ["ncdump, #mode=bytes"],
    "h5py": ["h5py, driver=\"ros3\"", "h5py on an fsspec HTTP file, fsspec's defaults",
             "h5py on an fsspec HTTP file, cache_type=\"first\""],
    "GDAL Python (multidimensional API)": ["GDAL Python (multidimensional API), /vsicurl/"],
    "netCDF4-python": ["netCDF4-python, #mode=bytes"],
    "xarray, h5netcdf engine": ["xarray, h5netcdf engine, on an fsspec HTTP file"],
    "R rhdf5": ["R rhdf5, s3 = TRUE"],
    "HDF5 Java binding": ["HDF5 Java binding, H5Pset_fapl_ros3"],
}


def cells(line):
    return [c.strip() for c in line.strip().strip("|").split(" | ")]


def release_rows(path):
    """reader -> (opens, shapes, values, rest, note) from a release table."""
    rows = {}
    for line in open(path):
        parts = cells(line)
        if len(parts) >= 7 and parts[2] in MARKS:
            rows[parts[0]] = tuple(parts[2:6]) + (parts[6] if len(parts) > 6 else "",)
    return rows


def http_rows(path):
    """reader -> [(question, works)] from a table over HTTP, the file's own
    rows only (the copies' carry their name in brackets)."""
    rows = {}
    for line in open(path):
        parts = cells(line)
        if len(parts) >= 9 and parts[2] in ("yes", "no", "cannot ask", "not asked", "not packaged") \
                and "[" not in parts[0]:
            rows.setdefault(parts[0], []).append((parts[1], parts[2]))
    return rows


def cause(note):
    """The crash or the one-line cause in a row's note: its first part that
    is the reader's own words, not the harness's lists."""
    crash = re.search(r"crashed[^;]*", note)
    if crash:
        return crash.group(0)
    for part in note.split("; "):
        if not part.startswith(("shapes:", "values:", "rest:", "cannot ask for:", "names as Octave")) and part:
            return part if len(part) <= 90 else part[:87] + "..."
    return ""


def thread_links(thread):
    """Each upstream thread a reproducer names, as a short link."""
    links = []
    for url in re.findall(r"https://\S+[^\s).,;]", thread):
        found = re.match(r"https://github\.com/[^/]+/([^/]+)/(?:issues|pull)/(\d+)", url)
        links.append(f"[{found.group(1)}#{found.group(2)}]({url})" if found else f"[thread]({url})")
    return links


def reproducer_links(reader, reproducers):
    """Links to READER's REPRODUCERS (a release's), and to the upstream
    threads they name, from this page's folder."""
    found = [r for r in reproducers if r["reader"] == reader]
    links = [f"[{r['script']}](../reproducers/{r['script']})" for r in found]
    threads = list(dict.fromkeys(link for r in found for link in thread_links(r.get("thread", ""))))
    return (" · reproduced by " + ", ".join(links) if links else "") + \
        (" · upstream: " + ", ".join(threads) if threads else "")


def cell(row, links=""):
    if row is None:
        return ""
    opens, shapes, values, rest, note = row
    if opens == "n/a" and shapes == "n/a":
        return "not packaged"
    marks = " ".join(MARKS[v] for v in (opens, shapes, values, rest))
    why = cause(note)
    text = marks + (f" ({why.replace('|', '/')})" if why and (opens, shapes, values, rest) != ("yes",) * 4 else "")
    return text + links


def http_cell(rows, reader):
    parts = []
    for name in OVER_HTTP.get(reader, []):
        answers = rows.get(name)
        if not answers:
            continue
        asked = [works for _, works in answers if works in ("yes", "no")]
        if not asked:
            parts.append(f"{short(name)}: not packaged" if any(w == "not packaged" for _, w in answers) else "")
            continue
        parts.append(f"{short(name)} {sum(w == 'yes' for w in asked)}/{len(asked)}")
    return " · ".join(p for p in parts if p)


def short(name):
    return {"h5dump --filedriver=ros3": "h5dump ros3", "h5ls --vfd=ros3": "h5ls ros3",
            "h5py, driver=\"ros3\"": "ros3", "h5py on an fsspec HTTP file, fsspec's defaults": "fsspec",
            "h5py on an fsspec HTTP file, cache_type=\"first\"": "fsspec first"}.get(name, name.split(",")[-1].strip())


def make(folder=TABLES):
    tables = {code: release_rows(os.path.join(folder, f"expected-{code}.md")) for code, _ in RELEASES}
    http = {code: http_rows(os.path.join(folder, f"http-{code}.md")) for code, _ in RELEASES
            if os.path.exists(os.path.join(folder, f"http-{code}.md"))}
    lines = ["# Every reader at a glance", "",
             "Made by `readers/summary.py` from the release tables (`readers/tables/expected-*.md`) and the tables over "
             "HTTP (`readers/tables/http-*.md`); `make readers-check` fails when it drifts from them. Each cell gives the "
             "four answers, in order: opens, the five fields' true shapes, the values, the rest of the file; then "
             "the crash or the one-line cause, where there is one. The last columns give, for each release, the "
             "questions over HTTP answered right, of those asked (`make readers-http`). A failure of the file's (one the "
             "reader's control does not share, or any of the swath library's readers, whose control is the file "
             "itself) links to its reproducer in `readers/reproducers/` (`make "
             "readers-reproduce DIR=…` runs them on a small twin of the file, with a report for each) and to the "
             "reader's upstream thread, where one is known.", "",
             "Legend: ✓ yes · ◐ partly · ✗ no · – nothing to ask", ""]
    found = {code: reproduce.reproducers(code) for code, _ in RELEASES}
    head = ["reader"] + [name for _, name in RELEASES] + [f"over HTTP, {name}" for code, name in RELEASES if code in http]
    for group, readers in GROUPS:
        lines += [f"## {group}", "", "| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
        for reader in readers:
            row = [reader] + [cell(tables[code].get(reader), reproducer_links(reader, found[code]))
                              for code, _ in RELEASES]
            row += [http_cell(http[code], reader) for code, _ in RELEASES if code in http]
            lines.append("| " + " | ".join(row) + " |")
        lines.append("")
    listed = {reader for _, readers in GROUPS for reader in readers}
    missing = sorted(set().union(*(set(t) for t in tables.values())) - listed)
    if missing:
        raise KeyError("readers in no group: " + ", ".join(missing))
    placed = {name for names in OVER_HTTP.values() for name in names}
    unplaced = sorted(set().union(*(set(rows) for rows in http.values())) - placed)
    if unplaced:
        raise KeyError("readers over HTTP under no reader of the matrix: " + ", ".join(unplaced))
    return "\n".join(lines)


def readme_rows(path):
    """The rows that the README's section at a glance shows."""
    text = open(path).read().split("## Readers at a glance", 1)
    section = text[1].split("\n## ", 1)[0] if len(text) > 1 else ""
    return [cells(line) for line in section.splitlines() if line.startswith("| ") and not line.startswith("| reader")]


def main(argv):
    page = make()
    if "--check" in argv:
        kept = open(os.path.join(TABLES, "summary.md")).read()
        if kept.rstrip("\n") != page.rstrip("\n"):
            print("summary: readers/tables/summary.md is not what the tables make: "
                  "/usr/bin/python3 readers/summary.py > readers/tables/summary.md", file=sys.stderr)
            return 3
        # The README shows the first rows, the releases' columns of each.
        # Its links lead from the top of the tree, the page's from its own folder.
        rows = {c[0]: c for c in (cells(line.replace("](../", "](readers/")) for line in page.splitlines()
                                  if line.startswith("| "))}
        for shown in readme_rows(os.path.join(os.path.dirname(HERE), "README.md")):
            if rows.get(shown[0], [])[:len(shown)] != shown:
                print(f"summary: the README's row for {shown[0]} is not the page's", file=sys.stderr)
                return 3
        return 0
    print(page)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
