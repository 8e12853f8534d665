#!/usr/bin/env python3
"""Records that another host could send, made from a real one, and checks of what the program's
outputs make of them (used by the script tests, not a test itself).

  make GOOD DIR        write into DIR: records nested too deep, records with a value that no run
                       writes (DIR/refusals lists each file with the field it must be refused for),
                       and hostile.json, whose texts try terminal escapes, formulas and markup
  terminal FILE [TEXT...]  FILE holds nothing a terminal acts on, and each TEXT as it is
  csv FILE ROWS        every row has the heading's columns, no text cell is a formula, ROWS rows
  markdown FILE        rendered by each Markdown renderer installed: no element from a record
  markup FILE          an HTML or SVG document: no element or attribute from a record
"""
import csv
import html.parser
import json
import re
import subprocess
import sys
import uuid

# Escapes a terminal obeys: its title, a cleared screen, a hidden link, C1 CSI, a bare CR.
TERMINAL = ("\x1b]0;owned\x07\x1b[2J\x1b]8;;http://evil.example/\x1b\\click\x1b]8;;\x1b\\"
            "\u009b31m\rcovered")
# What Markdown and HTML act on.
MARKUP = ("<script>alert(1)</script><img src=x onerror=alert(2)>![i](http://evil.example/i.png)"
          "[l](http://evil.example/) www.evil.example https://evil.example/p *e* _u_ `c` ~~s~~ | &amp;")


def make(good_path, out):
    good = json.load(open(good_path, encoding="utf-8"))
    text = open(good_path, encoding="utf-8").read()
    start = text.rindex('"passes"')
    for levels in (100000, 20000):
        with open(f"{out}/deep-{levels}.json", "w", encoding="utf-8") as f:
            f.write(text[:start] + '"passes": [' + "[" * levels + "]" * levels + "]\n}\n")

    def edited(edit):
        record = json.loads(json.dumps(good))
        record["uid"] = uuid.uuid4().hex
        edit(record)
        return record

    def pass_row(record):
        report = record["passes"][0]
        return report["results"][3]

    refusals = {
        "sample-time": (lambda r: r["samples"][0].__setitem__(2, 1e308), "samples[0] seconds"),
        "negative-mbps": (lambda r: pass_row(r).__setitem__("read_mbps", -5.0), "passes[0].results[3].read_mbps"),
        "size-2-40": (lambda r: r["settings"].__setitem__("size_mb", 2 ** 40), "settings.size_mb"),
        "negative-duration": (lambda r: r["settings"].__setitem__("duration_s", -1), "settings.duration_s"),
        "schema": (lambda r: r.__setitem__("schema", -1), "schema"),
        "sample-pass": (lambda r: r["samples"][0].__setitem__(0, 5), "samples[0] pass"),
        "started": (lambda r: r.__setitem__("started_utc", "any text\n=1+1"), "started_utc"),
    }
    with open(f"{out}/refusals", "w", encoding="utf-8") as listing:
        for name, (edit, field) in refusals.items():
            json.dump(edited(edit), open(f"{out}/bad-{name}.json", "w", encoding="utf-8"))
            listing.write(f"bad-{name}.json|{field}\n")

    def hostile(r):
        r["label"] = '=HYPERLINK("http://evil.example/","x")\n=1+2' + TERMINAL + MARKUP
        r["error"] = TERMINAL + MARKUP
        r["host"]["name"] = "@SUM(1)" + TERMINAL
        r["host"]["os"] = TERMINAL
        r["library_version"] = TERMINAL
        r["settings"]["dir"] = "-/srv/" + TERMINAL + MARKUP
        volume = r["volume"]
        volume["dir_resolved"] = r["settings"]["dir"]
        volume["fs_type"] = "+ext4" + TERMINAL
        volume["mount_point"] = volume["mount_source"] = TERMINAL + MARKUP
        volume["devices"] = [dict(volume["devices"][0] if volume["devices"] else {}, name=TERMINAL + MARKUP, model=MARKUP, serial=TERMINAL)]
        r["passes"][0]["dir"] = TERMINAL
        r["warnings"] = [{"code": "thermal", "text": TERMINAL + MARKUP}]
        # Its fingerprint is then the one its own hostile fields give, texts and all: a copied one
        # would contradict them and be refused.
        r.pop("fingerprint", None)

    json.dump(edited(hostile), open(f"{out}/hostile.json", "w", encoding="utf-8"))


def fail(why):
    sys.exit(f"FAIL: {why}")


def terminal(path, expected):
    data = open(path, "rb").read().replace(b"\r\n", b"\n")
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as e:
        fail(f"{path}: bytes that are not UTF-8 reach the terminal: {data[e.start:e.start + 8]!r}")
    for c in text:
        if (ord(c) < 0x20 and c != "\n") or 0x7F <= ord(c) <= 0x9F:
            at = text.index(c)
            fail(f"{path}: control U+{ord(c):04X} reaches the terminal: {text[max(0, at - 20):at + 20]!r}")
    for shown in expected:
        if shown not in text:
            fail(f"{path}: {shown!r} is not shown: {text[:2000]}")


def csv_check(path, rows):
    raw = open(path, encoding="utf-8", newline="").read()
    table = list(csv.reader(raw.splitlines(keepends=True)))
    if len(table) != rows + 1:
        fail(f"{path}: {len(table) - 1} rows, not {rows}: {raw[:3000]}")
    for row in table:
        if len(row) != len(table[0]):
            fail(f"{path}: a row of {len(row)} columns under {len(table[0])}: {row}")
        for cell in row:
            if cell[:1] in ("=", "+", "@", "\t", "\r") or (cell.startswith("-") and not re.fullmatch(r"-[0-9.]+", cell)):
                fail(f"{path}: a formula cell: {cell!r}")
    # Every text field is quoted, the times included.
    if not re.search(r',"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ"', raw):
        fail(f"{path}: the start time is not quoted")


class Elements(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.tags, self.attributes, self.text = [], [], []

    def handle_starttag(self, tag, attrs):
        self.tags.append(tag)
        self.attributes += [name for name, _ in attrs]

    def handle_data(self, data):
        self.text.append(data)


def renderers():
    found = []
    try:
        import markdown
        found.append(("python3-markdown", lambda md: markdown.markdown(md, extensions=["tables"])))
    except ImportError:
        pass
    try:
        from markdown_it import MarkdownIt
        found.append(("python3-markdown-it",
                      lambda md: MarkdownIt("commonmark").enable(["table", "strikethrough"]).render(md)))
    except ImportError:
        pass
    try:
        subprocess.run(["cmark-gfm", "--version"], capture_output=True, check=True)
        found.append(("cmark-gfm", lambda md: subprocess.run(
            ["cmark-gfm", "--unsafe", "-e", "table", "-e", "strikethrough", "-e", "autolink"],
            input=md, capture_output=True, text=True, check=True).stdout))
    except (OSError, subprocess.CalledProcessError):
        pass
    return found


def markdown_check(path):
    md = open(path, encoding="utf-8").read()
    found = renderers()
    if not found:
        print(f"{path}: no Markdown renderer installed: rendering skipped")
    for name, render in found:
        parsed = Elements()
        parsed.feed(render(md))
        stray = sorted(set(parsed.tags) - {"h1", "h2", "p", "table", "thead", "tbody", "tr", "th", "td", "em", "strong", "ul", "li"})
        if stray or parsed.attributes and set(parsed.attributes) - {"align", "style"}:
            fail(f"{path}: {name} made {stray} {parsed.attributes} of a record's text")
        shown = "".join(parsed.text)
        for text in ("<script>alert(1)</script>", "onerror=alert(2)", "![i](http://evil.example/i.png)",
                     "www.evil.example", "https://evil.example/p", "*e* _u_ `c` ~~s~~ | &amp;"):
            if text not in shown:
                fail(f"{path}: {name} does not show {text!r} as text: {shown[:3000]}")
        print(f"{path}: {name}: the record's text stays text")


def markup_check(path):
    parsed = Elements()
    parsed.feed(open(path, encoding="utf-8").read())
    stray = set(parsed.tags) & {"script", "img", "a", "iframe", "image", "foreignobject", "use"}
    handlers = [a for a in parsed.attributes if a.startswith("on") or a in ("href", "xlink:href", "src")]
    if stray or handlers:
        fail(f"{path}: elements {sorted(stray)} or attributes {handlers} from a record's text")
    if "<script>alert(1)</script>" not in "".join(parsed.text):
        fail(f"{path}: the record's text is not shown as text")


if __name__ == "__main__":
    command, args = sys.argv[1], sys.argv[2:]
    if command == "make":
        make(*args)
    elif command == "terminal":
        terminal(args[0], args[1:])
    elif command == "csv":
        csv_check(args[0], int(args[1]))
    elif command == "markdown":
        markdown_check(args[0])
    elif command == "markup":
        markup_check(args[0])
    else:
        fail(f"unknown command {command}")
