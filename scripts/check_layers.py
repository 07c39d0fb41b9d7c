#!/usr/bin/env python3
"""The include graph of the tree, checked against its layers.

Reads the #include lines of every .h and .cpp file (build*/ and hidden
folders left out), resolves each one the way the build does (beside the
including file, then from the top of the checkout, then from include/) and
maps every file to a layer, lowest first:

  0  include/robustfit   public headers: may include only public headers
                         (or headers the installation ships, --installed)
                         and standard ones
  1  common
  2  fit                 the routines: fit holds the hypothesis that the
  3  separate, ratio     other three build on; fraction uses ratio's sort
  4  fraction
  5  estimators
  6  mex, python         front ends: toolbox/ and the gateways (*_mex.cpp,
                         common/mex_*), which live beside their routines
                         but include the host's mex.h; the Python module
  7  tests, bench, fuzz, examples

A file may include files of its own folder and of lower layers; an include
of a higher layer or of a sibling folder of the same layer is an error, and
so is a cycle in the folder graph. Prints the folder graph (edges with the
number of includes), or Graphviz with --dot, then the errors; exits with 1
when there are any.
"""

import argparse
import os
import re
import sys

PUBLIC = "include/robustfit"
GLUE = "mex"
# Folder (layer node) -> rank. Nodes of the same rank are siblings.
RANKS = {
    PUBLIC: 0,
    "common": 1,
    "fit": 2,
    "separate": 3,
    "ratio": 3,
    "fraction": 4,
    "estimators": 5,
    GLUE: 6,
    "toolbox": 6,
    "python": 6,
    "tests": 7,
    "bench": 7,
    "fuzz": 7,
    "examples": 7,
}
SOURCE_SUFFIXES = (".h", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def source_files(root):
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = sorted(d for d in subfolders
                               if not d.startswith("build") and not d.startswith("."))
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")


def layer_of(path):
    """The layer node of a file given relative to the top of the checkout."""
    if path.startswith(PUBLIC + "/"):
        return PUBLIC
    name = path.rsplit("/", 1)[-1]
    top = path.split("/", 1)[0]
    if name.endswith("_mex.cpp") or (top == "common" and name.startswith("mex_")):
        return GLUE
    return top if top in RANKS else None


def resolve(root, including, delimiter, name):
    """The included file relative to the top, or None for a header from outside
    the tree (standard, host, third party)."""
    folder = os.path.dirname(including)
    candidates = ([os.path.join(folder, name)] if delimiter == '"' else []) + \
                 [name, os.path.join("include", name)]
    for candidate in candidates:
        candidate = os.path.normpath(candidate).replace(os.sep, "/")
        if not candidate.startswith("../") and os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None


def include_edges(root):
    """(including file, line number, included file) for every include that
    resolves to a file of the tree."""
    edges = []
    for path in source_files(root):
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
            for number, line in enumerate(source, 1):
                match = INCLUDE.match(line)
                if match:
                    target = resolve(root, path, match.group(1), match.group(2))
                    if target is not None:
                        edges.append((path, number, target))
    return edges


def folder_cycles(graph):
    """Strongly connected sets of more than one folder (Tarjan)."""
    index, low, stack, on_stack, cycles = {}, {}, [], set(), []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for successor in sorted(graph.get(node, ())):
            if successor not in index:
                visit(successor)
                low[node] = min(low[node], low[successor])
            elif successor in on_stack:
                low[node] = min(low[node], index[successor])
        if low[node] == index[node]:
            component = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                component.append(member)
                if member == node:
                    break
            if len(component) > 1:
                cycles.append(sorted(component))

    for node in sorted(graph):
        if node not in index:
            visit(node)
    return cycles


def check(root, installed):
    edges = include_edges(root)
    errors = []
    if not edges:
        errors.append(f"no include of a file of the tree found under {root}")
    counts = {}
    unplaced = {}
    for path in sorted({p for p, _, _ in edges} | {t for _, _, t in edges}):
        if layer_of(path) is None:
            unplaced.setdefault(path.split("/", 1)[0] if "/" in path else ".", []).append(path)
    for folder, paths in sorted(unplaced.items()):
        errors.append(f"{folder}/: in no layer ({len(paths)} files with includes, such as "
                      f"{paths[0]}); the layers: {', '.join(sorted(RANKS))}")
    for path, number, target in edges:
        source, destination = layer_of(path), layer_of(target)
        if source is None or destination is None:
            continue
        if source != destination:
            counts[(source, destination)] = counts.get((source, destination), 0) + 1
        where = f"{path}:{number}: includes {target}"
        if source == PUBLIC:
            if destination != PUBLIC and target not in installed:
                errors.append(f"{where}, which is not a public header")
        elif RANKS[destination] > RANKS[source]:
            errors.append(f"{where}: {source} (layer {RANKS[source]}) must not include "
                          f"{destination} (layer {RANKS[destination]})")
        elif RANKS[destination] == RANKS[source] and destination != source:
            errors.append(f"{where}: {source} and {destination} are siblings "
                          f"(layer {RANKS[source]})")
    graph = {}
    for source, destination in counts:
        graph.setdefault(source, set()).add(destination)
    for cycle in folder_cycles(graph):
        errors.append("cycle between folders: " + ", ".join(cycle))
    return counts, errors


def print_graph(counts, dot):
    nodes = sorted({n for edge in counts for n in edge}, key=lambda n: (RANKS[n], n))
    if dot:
        print("digraph layers {\n  rankdir=BT;\n  node [shape=box];")
        for rank in sorted({RANKS[n] for n in nodes}):
            same = " ".join(f'"{n}";' for n in nodes if RANKS[n] == rank)
            print(f"  {{ rank=same; {same} }}")
        for (source, destination), count in sorted(counts.items()):
            print(f'  "{source}" -> "{destination}" [label="{count}"];')
        print("}")
        return
    print("Folder include graph, lowest layer first (folder -> folders it includes, "
          "with the number of includes):")
    for node in nodes:
        targets = sorted((d for s, d in counts if s == node), key=lambda n: (RANKS[n], n))
        listed = ", ".join(f"{d} ({counts[(node, d)]})" for d in targets) or "-"
        print(f"  {RANKS[node]} {node:<18} -> {listed}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(__file__), ".."),
                        help="top of the checkout (default: this script's parent folder)")
    parser.add_argument("--installed", nargs="*", default=[],
                        help="headers the installation ships, relative to the top: a public "
                             "header may include these too (default: only include/robustfit/)")
    parser.add_argument("--dot", action="store_true", help="print the graph for Graphviz")
    arguments = parser.parse_args()
    root = os.path.abspath(arguments.root)
    installed = {os.path.relpath(os.path.join(root, h), root).replace(os.sep, "/")
                 for h in arguments.installed}
    counts, errors = check(root, installed)
    print_graph(counts, arguments.dot)
    for error in errors:
        print("error: " + error, file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
