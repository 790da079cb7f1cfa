#!/usr/bin/env python3
"""Holds the folders of src/ to their declared layers.

Reads the order from src/layers.txt (lowest first; peers share a line) and
every quoted #include of the sources under src/. An include from one folder
into another is allowed only when the included folder lies on a line above
the including one, so the folder-level include graph can have no cycle.
It also keeps Beast inside src/server and GTK and WebKit inside the window
shell files (src/platform/gtk_*). The engines (src/files, src/export,
src/photos) lie below src/server and src/http in src/layers.txt, so the
order alone keeps them free of HTTP, here and in the build (each folder's
library sees only the folders below it). Routes are thin: the layer that
serves routes (desktop_api) reads queries and bodies and builds replies;
the engines take typed inputs and a byte source (base/byte_source.h) and
return their error enum.

Exits 1 and prints each offending file, line and include; 0 when all hold.
src/layers-allowed.txt lists upward includes still tolerated while their
modules move ("file include" per line); an entry no longer needed is
reported but does not fail the check.

    scripts/check_layers.py           # the check
    scripts/check_layers.py --graph   # also print the folder-level graph
"""

import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SRC = ROOT / "src"
LAYERS_FILE = SRC / "layers.txt"
ALLOWED_FILE = SRC / "layers-allowed.txt"
SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".in"}
# Files directly under src/ (main.cpp) stand above every layer.
PROGRAM = "(program)"

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
# Outside headers only one place may see: (include prefix, who may, why).
FENCES = [
    ("boost/", lambda rel: rel.startswith("src/server/"), "Beast stays inside src/server"),
    ("gtk/", lambda rel: rel.startswith("src/platform/gtk_"), "GTK stays inside the window shell files"),
    ("gdk/", lambda rel: rel.startswith("src/platform/gtk_"), "GTK stays inside the window shell files"),
    ("webkit2/", lambda rel: rel.startswith("src/platform/gtk_"), "WebKit stays inside the window shell files"),
]


def read_lines(path):
    """The non-empty lines of `path` without comments."""
    if not path.exists():
        return []
    lines = []
    for line in path.read_text(encoding="utf-8").splitlines():
        line = line.split("#", 1)[0].strip()
        if line:
            lines.append(line)
    return lines


def read_layers():
    """Folder name -> rank (its line's index), lowest layer 0."""
    ranks = {}
    for rank, line in enumerate(read_lines(LAYERS_FILE)):
        for folder in line.split():
            if folder in ranks:
                sys.exit(f"{LAYERS_FILE.relative_to(ROOT)}: {folder} is declared twice")
            ranks[folder] = rank
    return ranks


def read_allowed():
    allowed = set()
    for line in read_lines(ALLOWED_FILE):
        parts = line.split()
        if len(parts) != 2:
            sys.exit(f"{ALLOWED_FILE.relative_to(ROOT)}: expected 'file include', got: {line}")
        allowed.add((parts[0], parts[1]))
    return allowed


def folder_of(rel):
    """The layer folder of a path relative to src/ ("export/jpeg/x.h" -> "export")."""
    parts = Path(rel).parts
    return parts[0] if len(parts) > 1 else PROGRAM


def sources():
    for path in sorted(SRC.rglob("*")):
        if path.is_file() and path.suffix in SOURCE_SUFFIXES:
            yield path


def main():
    show_graph = "--graph" in sys.argv[1:]
    ranks = read_layers()
    top = max(ranks.values(), default=0) + 1
    allowed = read_allowed()
    used_allowances = set()
    problems = []
    graph = {}

    undeclared = sorted(p.name for p in SRC.iterdir() if p.is_dir() and p.name not in ranks)
    for folder in undeclared:
        problems.append(f"src/{folder}/: folder not declared in src/layers.txt (add its line at its layer)")

    for path in sources():
        rel = path.relative_to(ROOT).as_posix()
        here = folder_of(path.relative_to(SRC))
        here_rank = top if here == PROGRAM else ranks.get(here)
        lines = path.read_text(encoding="utf-8", errors="replace").splitlines()
        for number, text in enumerate(lines, 1):
            match = INCLUDE.match(text)
            if not match:
                continue
            kind, target = match.groups()
            if kind == "<":
                for prefix, may, why in FENCES:
                    if target.startswith(prefix) and not may(rel):
                        problems.append(f"{rel}:{number}: includes <{target}>: {why}")
                continue
            there = target.split("/", 1)[0] if "/" in target else here
            if there == here or there not in ranks and not (SRC / there).is_dir():
                continue  # its own folder, or not a folder of src/
            graph.setdefault(here, set()).add(there)
            if here_rank is None:
                continue  # reported above as undeclared
            there_rank = ranks.get(there)
            if there_rank is not None and there_rank < here_rank:
                continue
            if (rel, target) in allowed:
                used_allowances.add((rel, target))
                continue
            # Messages count layers from 1, the lowest.
            where = "an undeclared folder" if there_rank is None else f"layer {there_rank + 1}"
            problems.append(f"{rel}:{number}: includes \"{target}\": {here} (layer {here_rank + 1}) "
                            f"may not include {there} ({where})")

    if show_graph:
        order = sorted(graph, key=lambda f: (top if f == PROGRAM else ranks.get(f, top), f))
        for folder in order:
            print(f"{folder} -> {' '.join(sorted(graph[folder], key=lambda f: (ranks.get(f, top), f)))}")

    for rel, target in sorted(allowed - used_allowances):
        print(f"note: src/layers-allowed.txt: '{rel} {target}' is no longer needed; delete it")
    for problem in problems:
        print(problem)
    if problems:
        print(f"layering check: {len(problems)} problem(s) against the order in src/layers.txt")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
