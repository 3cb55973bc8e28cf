#!/usr/bin/env python3
"""Fails when the docs name a path or a C++ identifier the tree no longer has.

Every backticked word of docs/*.md, README.md and tools/qerndesk/README.md
(fenced blocks aside) that looks like a path of the tree or like an identifier
must exist: a path as a file or folder (or, written without its folders, as
the end of one), an identifier as a whole word of some source file. Runtime
paths (device folders, build output) and the words of the system's own texts
are not the tree's, and are left alone by the rules below or listed in
EXCEPTIONS.

usage: check_doc_names.py SOURCE_DIR
"""
import fnmatch
import os
import re
import sys

DOCS = ["README.md", "tools/qerndesk/README.md"]

# Backticked words that look like names of the tree but are not, each with why.
EXCEPTIONS = {
    "Windows/registry.reg",  # the registry file under the device root, at run time
    "Anna/FromPalm/ARR00001.arr",  # a user's folder under the desktop root, at run time
    "Ann/FromPalm/ARR00001.arr",
    "q7_1",                  # export variable names made from a sample's questions
    "Ann_South",             # an array name of the worked example
}

PATH_EXTENSIONS = (".cpp", ".h", ".md", ".sh", ".txt", ".cmake", ".py", ".ini")
IDENT = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*(::[A-Za-z_][A-Za-z0-9_]*)*(\(\))?$")
WORD = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")


def tree_files(top):
    for folder, dirs, files in os.walk(top):
        rel = os.path.relpath(folder, top)
        # Build folders and hidden ones (git's own) are not the tree.
        dirs[:] = [d for d in dirs if not d.startswith(".") and not (rel == "." and d.startswith("build"))]
        for name in files:
            yield os.path.normpath(os.path.join(rel, name))


def backticked(text):
    inside_fence = False
    for number, line in enumerate(text.splitlines(), 1):
        if line.lstrip().startswith("```"):
            inside_fence = not inside_fence
            continue
        if inside_fence:
            continue
        for match in re.finditer(r"`([^`]+)`", line):
            yield number, match.group(1).strip()


def looks_like_path(word):
    if " " in word or word.startswith(("/", "~", "$", "<", "\\", "-", ".", "build/", "build-")):
        return False
    if not re.fullmatch(r"[A-Za-z0-9_./*-]+", word):
        return False
    return "/" in word or word.endswith(PATH_EXTENSIONS)


def looks_like_identifier(word):
    if not IDENT.match(word):
        return False
    bare = word.removesuffix("()")
    # Qualified or called names, CamelCase words and words with an underscore;
    # a single plain word (`status`, `QERN`, `Integer`) is as likely English.
    return ("::" in bare or word.endswith("()") or re.search(r"[a-z][A-Z]", bare) is not None
            or ("_" in bare.strip("_") and not bare.startswith("_")))


def main():
    top = os.path.abspath(sys.argv[1])
    docs = DOCS + sorted(os.path.join("docs", n) for n in os.listdir(os.path.join(top, "docs")) if n.endswith(".md"))
    files = sorted(tree_files(top))
    folders = {os.path.dirname(f) for f in files}
    folders |= {os.path.dirname(f) for f in list(folders)}
    every = set(files) | {f for f in folders if f}
    words = set()
    for name in files:
        # A doc's own words do not show that a name exists.
        if name in docs or name.endswith(".md"):
            continue
        try:
            with open(os.path.join(top, name), encoding="utf-8", errors="replace") as f:
                words.update(WORD.findall(f.read()))
        except OSError:
            continue

    def path_exists(word):
        # `name.h/.cpp` names both files.
        if word.endswith("/.cpp"):
            stem = word.removesuffix(".h/.cpp")
            return path_exists(stem + ".h") and path_exists(stem + ".cpp")
        path = word.rstrip("/")
        if "*" in path:
            return any(fnmatch.fnmatch(f, path) for f in every)
        return path in every or any(f.endswith("/" + path) for f in every)

    failures = []
    for doc in docs:
        with open(os.path.join(top, doc), encoding="utf-8") as f:
            text = f.read()
        for number, word in backticked(text):
            if word in EXCEPTIONS:
                continue
            if looks_like_path(word):
                if not path_exists(word):
                    failures.append(f"{doc}:{number}: no file or folder `{word}` in the tree")
            elif looks_like_identifier(word):
                parts = word.removesuffix("()").split("::")
                missing = [p for p in parts if p not in words]
                if missing:
                    failures.append(f"{doc}:{number}: no `{missing[0]}` in the sources (`{word}`)")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
