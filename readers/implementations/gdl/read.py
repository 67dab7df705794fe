#!/usr/bin/python3
"""GDL on one of this folder's programs, told the plan: the plan's lines
on standard input go to the program, which prints the protocol's lines
(version 2); what GDL says of its own start is left out of its standard
error, which is the reader's answer too.

    read.py PROGRAM.pro FILE [--skip ITEM]... < PLAN"""
import os
import signal
import subprocess
import sys


def quoted(text):
    return "'" + text.replace("'", "''") + "'"


def main(argv):
    program, path = argv[1], argv[2]
    skip = [argv[i + 1] for i, word in enumerate(argv[:-1]) if word == "--skip" and i >= 3]
    # GDL finds the program, and the routines it shares with the other
    # (tavro_*.pro, one each, as GDL looks a routine up by its file's
    # name), on its path.
    folder = os.path.dirname(os.path.abspath(program))
    call = f"{os.path.basename(program)[:-4]}, {quoted(path)}"
    if skip:
        call += ", skip=[" + ", ".join(quoted(item) for item in skip) + "]"
    # No display here: GDL's widgets stay off.
    said = subprocess.run(["gdl", "-quiet", "-e", f"!path = {quoted(folder + ':')} + !path & {call}"],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, errors="replace",
                          env=dict(os.environ, DISPLAY=""))
    sys.stdout.write(said.stdout)
    # Without a display GDL says so on every start, and "% Compiled module"
    # is its way of saying it read a program: neither is its answer. Where
    # it refused the file, its own words say why ("error open").
    if "\nerror open\t" not in "\n" + said.stdout:
        sys.stderr.write("".join(line for line in said.stderr.splitlines(keepends=True)
                                 if not any(word in line for word in ("GTK+", "wxWidgets", "% Compiled module"))))
    sys.stdout.flush()
    sys.stderr.flush()
    if said.returncode < 0:
        # Ended as GDL was: the signal is the reader's answer.
        number = -said.returncode
        if number not in (signal.SIGKILL, signal.SIGSTOP):  # which no handler takes
            signal.signal(number, signal.SIG_DFL)
        os.kill(os.getpid(), number)
    return said.returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv))
