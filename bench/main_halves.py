#!/usr/bin/env python3
"""Scores a main-content command on the development set's two halves.

    bench/main_halves.py [--set DIR] [--jobs N] [--show N] -- COMMAND [ARG...]

As ../shared/main-content/score.py scores (the same snippets, the same white
space rule, the set unpacked where score.py unpacks it), but over the pages
in evaldata.json's order split in two: even and odd places. A change tuned on
one half and kept only if it holds on the other is not fitted to the pages.
Runs N commands at once (default 3). With --show N lists the N pages of each
half that lose most."""
import concurrent.futures, json, os, re, subprocess, sys, tempfile


def norm(s):
    return re.sub(r"\s+", " ", s).strip()


def score_page(cmd, path, item):
    page = open(path, "rb").read()
    text = norm(subprocess.run(cmd, input=page, capture_output=True).stdout.decode("utf-8", "replace"))
    missed = [c for c in item["with"] if norm(c) not in text]
    leaked = [c for c in item["without"] if norm(c) in text]
    return len(item["with"]) - len(missed), len(missed), len(leaked), len(item["without"]) - len(leaked), missed, leaked


def figures(rows):
    tp = sum(r[0] for r in rows); fn = sum(r[1] for r in rows); fp = sum(r[2] for r in rows)
    p = tp / (tp + fp) if tp + fp else 0.0
    r = tp / (tp + fn) if tp + fn else 0.0
    f = 2 * p * r / (p + r) if p + r else 0.0
    return f"P {p:.3f} R {r:.3f} F1 {f:.3f}"


def main():
    a = sys.argv[1:]
    if "--" not in a:
        sys.exit(__doc__)
    cmd, opts = a[a.index("--") + 1:], a[:a.index("--")]
    root = opts[opts.index("--set") + 1] if "--set" in opts else os.path.join(tempfile.gettempdir(), "txtsieve-main-content")
    jobs = int(opts[opts.index("--jobs") + 1]) if "--jobs" in opts else 3
    show = int(opts[opts.index("--show") + 1]) if "--show" in opts else 0
    if not os.path.isdir(root):
        sys.exit(f"{root}: absent; run score.py once to unpack the set")
    data = json.load(open(os.path.join(root, "evaldata.json"), encoding="utf-8"))
    items = list(data.values())
    paths = [next(p for p in (os.path.join(root, d, it["file"]) for d in ("cache", "eval")) if os.path.exists(p))
             for it in items]
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        rows = list(pool.map(lambda i: score_page(cmd, paths[i], items[i]), range(len(items))))
    print(f"all  {figures(rows)}  ({len(rows)} pages)")
    for name, start in (("even", 0), ("odd", 1)):
        half = rows[start::2]
        print(f"{name} {figures(half)}")
        losses = sorted(((r[1] + r[2], items[start + 2 * k]["file"], r[4], r[5]) for k, r in enumerate(half)
                         if r[1] or r[2]), reverse=True)
        for n, f, missed, leaked in losses[:show]:
            print(f"  {f}: missed {missed[:2]} leaked {leaked[:2]}")


main()
