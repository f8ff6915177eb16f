#!/usr/bin/env bash
# Every path of the repository that docs/DESIGN.md names exists. A path is named in backticks
# (`src/pty/pty.h`, `tests/e2e/run.mjs`; a word of a backticked command line counts too) from
# the repository's top (src/, web/, tests/, scripts/, cmake/, bench/, tools/, resources/, fuzz/,
# docs/, packaging/) or from a module of the core or a folder of the page (`pty/controller.h`
# in src/, `terminal/ssh/connections.ts` in web/src/), or in the layout block at the top of "Layout and layers", where a name may
# also stand below its entry's folder ("scripts/  fuzz.sh, ..."). Of a path with a placeholder
# (`src/commands/<group>.cpp`, `src/platform/{paths,files}`) the folder before it must exist.
# Prints each path that does not, with its line; fails when there is one.
#   check-design-paths.sh [<design document> [<repository>]]   (defaults: docs/DESIGN.md, the repository)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
design="${1:-$here/docs/DESIGN.md}"
root="$(cd "${2:-$here}" && pwd)"
[ -f "$design" ] || { echo "no design document: $design"; exit 2; }
exec python3 - "$design" "$root" <<'PY'
import os, re, sys

design, root = sys.argv[1], sys.argv[2]
lines = open(design, encoding="utf-8").read().split("\n")
ROOTS = ("src/", "web/", "tests/", "scripts/", "cmake/", "bench/", "tools/", "resources/", "fuzz/",
         "docs/", "packaging/")
EXTENSIONS = {"sh", "md", "cpp", "h", "mjs", "js", "json", "cmake", "desktop", "txt", "ts", "tsx", "py",
              "css", "jsonl"}
PLACEHOLDER = re.compile(r"<|\{|\*|\$|\.\.\.|…|\[")
bad = []


def checked_part(path):
    """The part of a path that must exist: all of it, or the folder before its first placeholder."""
    m = PLACEHOLDER.search(path)
    if not m:
        return path
    return path[: path.rfind("/", 0, m.start()) + 1]


def exists(path, bases):
    """Whether the path is there below one of the bases, or names a file's stem there
    (`tests/support/sshd_fixture` for sshd_fixture.h and .cpp)."""
    part = checked_part(path)
    if not part:
        return True
    for base in bases:
        full = os.path.join(root, base, part)
        if os.path.lexists(full):
            return True
        folder, stem = os.path.split(full)
        if stem and os.path.isdir(folder) and any(n.startswith(stem + ".") for n in os.listdir(folder)):
            return True
    return False


def clean(word):
    return word.strip("`'\"“”()").rstrip(",;:.!?")


# A path below a module of the core or a folder of the page, as the sections name their files
# (`pty/controller.h`, `commands/git_cmd.h`, `terminal/ssh/connections.ts`, `host/page_json`).
MODULE_BASES = ["src", "web/src", "web"]
NOT_PATHS = re.compile(r"^(@|[A-Z]|build/|nlohmann/|boost/)|[=:>]")


def module_path(word):
    return "/" in word and not word.startswith(("/", "~", "$", "-", ".")) and not NOT_PATHS.search(word)


# --- fenced blocks: the layout block is read by its own rules, the others (the layers table, code)
# name no paths ---------------------------------------------------------------------------------
fenced = set()
layout_block = None
in_fence, start, section = False, 0, ""
for i, line in enumerate(lines):
    if line.startswith("## "):
        section = line[3:].strip()
    if line.startswith("```"):
        if not in_fence:
            in_fence, start = True, i
        else:
            in_fence = False
            fenced.update(range(start, i + 1))
            if section == "Layout and layers" and layout_block is None:
                layout_block = (start + 1, i)

# --- backticked paths outside the fences (a span may run over a line end) -----------------------
text, where = [], []
for i, line in enumerate(lines):
    if i in fenced:
        line = ""
    for ch in line + "\n":
        text.append(ch)
        where.append(i + 1)
text = "".join(text)
for m in re.finditer(r"`([^`]+)`", text):
    span = re.sub(r"/\n\s*", "/", m.group(1))  # a path cut after a "/" at a line's end
    for word in span.split():
        word = clean(word)
        if word.startswith(ROOTS):
            if not exists(word, [""]):
                bad.append((where[m.start()], word))
        elif module_path(word) and not exists(word, MODULE_BASES):
            bad.append((where[m.start()], word))

# --- the layout block ----------------------------------------------------------------------------
if layout_block:
    entry_folder, seen = "", []
    for i in range(*layout_block):
        line = lines[i]
        if line.strip() == "":
            continue
        if not line.startswith(" "):
            first = line.split()[0]
            entry_folder = first if first.endswith("/") and not first.endswith("//") else ""
            seen = [entry_folder]
        for word in re.split(r"[\s,;()]+", line):
            word = clean(word)
            if not word or word.startswith(("/", "-", "~", "http")) or "::" in word or "://" in word:
                continue
            ext = word.rsplit(".", 1)[-1] if "." in word else ""
            if "/" not in word and ext not in EXTENSIONS:
                continue
            if not exists(word, [""] + seen):
                bad.append((i + 1, word))
            elif not PLACEHOLDER.search(word):
                found = [b for b in [""] + seen if os.path.isdir(os.path.join(root, b, word))]
                if found:
                    seen.append(os.path.join(found[0], word))

for line, path in sorted(bad):
    print(f"{os.path.relpath(design, root) if design.startswith(root) else design}:{line}: {path} does not exist")
sys.exit(1 if bad else 0)
PY
