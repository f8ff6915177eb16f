#!/usr/bin/env bash
# Every path of the repository that docs/DESIGN.md names exists. A path is named in backticks
# (`src/pty/pty.h`, `tests/e2e/run.mjs`; a word of a backticked command line counts too) from
# the repository's top (src/, web/, tests/, scripts/, cmake/, bench/, tools/, resources/, fuzz/,
# docs/, packaging/) or from a module of the core or a folder of the page (`pty/controller.h`
# in src/, `terminal/ssh/connections.ts` in web/src/), or in the layout block at the top of "Layout and layers", where a name may
# also stand below its entry's folder ("scripts/  fuzz.sh, ..."). Of a path with a placeholder
# (`src/commands/<group>.cpp`, `src/platform/{paths,files}`) the folder before it must exist.
# Every section the document cites (see "Threading") and every section a file of the repository
# cites (docs/DESIGN.md, "The SFTP sessions"; docs/DESIGN.md, Threading) is a heading of it.
# Prints each path that does not exist and each citation of no section, with its line; fails
# when there is one.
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

shown = os.path.relpath(design, root) if design.startswith(root + "/") else design
problems = [(shown, line, f"{path} does not exist") for line, path in bad]

# --- sections cited: by the document itself (see and a section's name in double quotes), and by
# the repository's files (the document's name, then a section's name in double quotes, or one
# word: Threading), comments cut over lines included ----------------------------------------------
headings = {l.lstrip("#").strip() for i, l in enumerate(lines) if re.match(r"#{2,4} ", l) and i not in fenced}
for m in re.finditer(r'\bsee "([^"]+)"', text):
    name = " ".join(m.group(1).split())
    if name not in headings:
        problems.append((shown, where[m.start()], f'cites "{name}", which is no section'))

CITING = ("src", "web/src", "web/scripts", "tests", "bench", "scripts", "tools", "cmake", "fuzz", "resources")
CONTINUED = re.compile(r"\n[ \t]*(?://+|#+|\*+)?[ \t]*")
CITATION = re.compile(r'DESIGN\.md(?:, *| +)(?:"([^"\n]{2,80})"|([A-Z][a-z]+)(?=[).,;]))')
for top in CITING:
    for folder, dirs, files in os.walk(os.path.join(root, top)):
        dirs[:] = sorted(d for d in dirs if d not in ("node_modules", "fixtures", "build", "dist"))
        for name in sorted(files):
            path = os.path.join(folder, name)
            try:
                body = open(path, encoding="utf-8").read()
            except (UnicodeDecodeError, OSError):
                continue
            if "DESIGN.md" not in body:
                continue
            starts = [0] + [k + 1 for k, ch in enumerate(body) if ch == "\n"]
            joined, offsets, pos = [], [], 0
            for part in CONTINUED.finditer(body):
                joined.append(body[pos:part.start()] + " ")
                offsets.append(pos)
                pos = part.end()
            joined.append(body[pos:])
            offsets.append(pos)
            flat = "".join(joined)
            for m in CITATION.finditer(flat):
                cited = " ".join((m.group(1) or m.group(2)).split())
                if cited in headings:
                    continue
                # the line of the citation in the file as written
                k, acc = 0, 0
                while k + 1 < len(joined) and acc + len(joined[k]) <= m.start():
                    acc += len(joined[k])
                    k += 1
                at = offsets[k] + (m.start() - acc)
                line = sum(1 for s0 in starts if s0 <= at)
                problems.append((os.path.relpath(path, root), line, f'cites "{cited}", which is no section of {shown}'))

for where_, line, what in sorted(problems, key=lambda p: (p[0] != shown, p[0], p[1])):
    print(f"{where_}:{line}: {what}")
sys.exit(1 if problems else 0)
PY
