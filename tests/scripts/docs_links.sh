#!/usr/bin/env bash
# Every relative link and picture of the README, the benchmark's README and the pages in docs/
# leads to a file that exists, and a #fragment to a heading there, named as GitHub names its
# anchors; so that moving a section does not leave its readers at a dead end. A small fixture
# shows that a dead link and a dead fragment are found.
set -euo pipefail
# shellcheck source=tests/scripts/cli_helpers.bash
. "$2/tests/scripts/cli_helpers.bash"
source=$(cd "$2" && pwd)
kv_scratch_dir "$1"

# Debian's markdown-it is a module of Debian's own Python, whichever python3 comes first.
md_python=python3
[ -x /usr/bin/python3 ] && md_python=/usr/bin/python3
"$md_python" -c 'import markdown_it' 2>/dev/null || kv_skip "python3-markdown-it is not installed"

cat >"$KV_SCRATCH/links.py" <<'PY'
import os, re, sys
from urllib.parse import unquote
from markdown_it import MarkdownIt

md = MarkdownIt("commonmark").enable("table")

def tokens(path):
    with open(path, encoding="utf-8") as f:
        return md.parse(f.read())

def walk(tokens):
    for t in tokens:
        yield t
        yield from walk(t.children or [])

def anchors(path):
    """The heading anchors of a page: lower case, punctuation out, each space a hyphen, and a
    repeated one numbered."""
    seen, out = {}, set()
    toks = tokens(path)
    for i, t in enumerate(toks):
        if t.type != "heading_open":
            continue
        text = "".join(c.content for c in walk(toks[i + 1].children or [])
                       if c.type in ("text", "code_inline"))
        slug = re.sub(r"[^\w\- ]", "", text.strip().lower()).replace(" ", "-")
        n = seen.get(slug, 0)
        seen[slug] = n + 1
        out.add(slug if n == 0 else f"{slug}-{n}")
    return out

dead = []
for page in sys.argv[1:]:
    for t in walk(tokens(page)):
        target = t.attrs.get("href") if t.type == "link_open" else t.attrs.get("src") if t.type == "image" else None
        if target is None or re.match(r"^[a-z][a-z0-9+.-]*:", target, re.I) or target.startswith("/"):
            continue
        name, _, fragment = target.partition("#")
        file = os.path.normpath(os.path.join(os.path.dirname(page), unquote(name))) if name else page
        if not os.path.exists(file):
            dead.append(f"{page}: {target}: no such file")
        elif fragment and file.endswith(".md") and unquote(fragment) not in anchors(file):
            dead.append(f"{page}: {target}: no such heading in {file}")
print("\n".join(dead))
sys.exit(1 if dead else 0)
PY

cd "$source"
pages=(README.md bench/README.md docs/*.md)
[ -f docs/run-record.md ] || kv_fail "no pages in docs/"
"$md_python" "$KV_SCRATCH/links.py" "${pages[@]}" >"$KV_SCRATCH/dead" ||
  kv_fail "dead links:
$(cat "$KV_SCRATCH/dead")"
links=$(grep -ohE '\]\([^)]+\)' "${pages[@]}" | grep -cvE '\]\((https?|mailto):' || true)
echo "${#pages[@]} pages, $links relative links and pictures: all lead somewhere"

# The fixture: a page with a good link, a good fragment, a link in code (not a link), a dead file
# and a dead fragment; only the last two are reported.
mkdir "$KV_SCRATCH/fixture"
cat >"$KV_SCRATCH/fixture/page.md" <<'MD'
# A page

## Its `second` part: here

[fine](#its-second-part-here), [also](other.md#other), `[in code](gone.md)`,
[gone](gone.md) and [no heading](other.md#elsewhere).
MD
printf '# Other\n' >"$KV_SCRATCH/fixture/other.md"
cd "$KV_SCRATCH/fixture"
if "$md_python" "$KV_SCRATCH/links.py" page.md >"$KV_SCRATCH/fixture.out"; then
  kv_fail "the fixture's dead links were not found"
fi
[ "$(cat "$KV_SCRATCH/fixture.out")" = "page.md: gone.md: no such file
page.md: other.md#elsewhere: no such heading in other.md" ] ||
  kv_fail "the fixture's report: $(cat "$KV_SCRATCH/fixture.out")"
echo "docs links: ok"
