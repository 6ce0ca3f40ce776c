#!/usr/bin/env python3
"""Turns a gpiobench run (results.tsv, latency/*.txt, machine.txt) into the
ratio table, the latency plot, and optionally the last-run section of
docs/benchmarks.md. Every figure is the median of the runs; every ratio is
the panel's figure over its baseline's from the same run."""

import argparse
import collections
import glob
import os
import re
import statistics
import sys

# A web GPIO panel that polls shows a change on average half a poll later.
PEERS = [("web panel, 1000 ms poll: mean", 500e3), ("web panel, 100 ms poll: mean", 50e3)]

SUBJECT_NAMES = {"panel": "panel", "qtfloor": "design floor", "qtdrawn": "drawn floor",
                 "barewindow": "bare window", "inotify": "C inotify"}

SECTIONS = [
    ("latency", "Lamp latency, write to restyled and to painted (offscreen); p50, p99 and max of every "
                "write caught up with, lost ones included"),
    ("cpu", "CPU per write (open-write-close, 1 ms apart): a change, the level already shown, on "
            "Xvfb with and without GL (with the X server's CPU); the read(2) calls per write, and the "
            "paints a rewrite of the level shown causes"),
    ("growth", "Growth: a lamp-only window of ever more lamps (16, 64 and 256) on plain files, written in turn; the "
               "largest window's figure over the smallest's"),
    ("storm", "Storm: writes over the 16 lamp lines as fast as one writer goes, plain files and board; "
              "the CPU per reread and for the whole storm"),
    ("guard", "Direction guard: 1000 writes of `in` per second, plain files and board; one button, and "
              "the whole window around it"),
    ("binding", "The lamps during the binding (no target: it follows from the 250 ms wait per line)"),
    ("window", "Window: the binary against a bare window of 24 buttons"),
]

# Targets, first match wins: (section, figure pattern, kind, limit). "ratio":
# the panel over its baseline (the design floor; the bare window in the
# window rows) at most limit; "plus": the panel's figure at most the
# baseline's plus limit (counts, which a ratio to zero cannot judge);
# "abs": the panel's own figure at most limit; "min": at least limit;
# "none": a figure without a target. A row with a target whose figures are
# missing (its baseline, or the change a rewrite is set against) gets the
# verdict "missing", which the summary counts as a failure.
TARGETS = [
    ("latency", r"never shown$", "abs", 0),
    ("latency", r"lost$", "lost", 1.5),
    ("latency", r"p50$", "ratio", 1.15),
    ("latency", r"p99$", "ratio", 1.5),
    ("latency", r"max$", "ratio", 3.0),
    ("cpu", r"read calls$", "plus", 0.5),
    ("cpu", r"paints$", "plus", 0.1),
    ("cpu", r"same level$", "same", 0.3),
    ("cpu", r"", "ratio", 1.15),
    ("growth", r"", "ratio", 1.15),
    ("storm", r"lamps wrong", "abs", 0),
    # A lag is a maximum: judged as the latency's maximum is.
    ("storm", r"lag after", "ratio", 3.0),
    ("storm", r"CPU per reread", "ratio", 1.15),
    ("storm", r"CPU for the storm", "ratio", 1.15),
    ("storm", r"", "none", None),
    ("guard", r"ends as an output", "min", 1),
    ("guard", r"", "ratio", 1.15),
    ("binding", r"", "none", None),
    ("window", r"binding total", "none", None),
    ("window", r"idle CPU", "abs", 1.0),
    ("window", r"idle ticks", "abs", 1),
    ("window", r"first expose", "ratio", 1.1),
    ("window", r"resident memory", "ratio", 1.15),
]

MISSING = "missing"


def read_results(path):
    figures = collections.OrderedDict()
    with open(path) as f:
        next(f)
        for line in f:
            section, figure, subject, run, value, unit = line.rstrip("\n").split("\t")
            key = (section, figure)
            entry = figures.setdefault(key, {"unit": unit, "runs": collections.defaultdict(dict)})
            entry["runs"][subject][int(run)] = float(value)
    return figures


def median(values):
    values = [v for v in values if v == v]
    return statistics.median(values) if values else float("nan")


def ratio_median(runs, subject, baseline, judging=False):
    """Median over the runs of the per-run ratio. When judging, a baseline
    of 0 (a storm's lag when the floor had caught up as it ended) is met
    by 0 and exceeded by anything more."""
    ratios = []
    for run, value in runs.get(subject, {}).items():
        base = runs.get(baseline, {}).get(run)
        if base is None or value != value:
            continue
        if base != 0:
            ratios.append(value / base)
        elif judging:
            ratios.append(1.0 if value <= 0 else float("inf"))
    return median(ratios) if ratios else None


def fmt(value):
    if value is None or value != value:
        return "–"
    if abs(value) >= 100:
        return f"{value:.0f}"
    if abs(value) >= 10:
        return f"{value:.1f}"
    return f"{value:.2f}"


def verdict(figures, section, figure, runs, base):
    """The row's target as text, and "ok", "over", "missing" (a target
    without the figures to judge it) or "–" (no target)."""
    for sec, pattern, kind, limit in TARGETS:
        if sec != section or not re.search(pattern, figure):
            continue
        panel = median(runs.get("panel", {}).values())
        if kind == "none":
            return "none", "–"
        if kind == "abs":
            return f"≤ {fmt(limit)}", (("ok" if panel <= limit else "over") if panel == panel else MISSING)
        if kind == "min":
            return f"≥ {fmt(limit)}", (("ok" if panel >= limit else "over") if panel == panel else MISSING)
        if kind in ("lost", "plus"):
            floor = median(runs.get(base, {}).values())
            if floor != floor or panel != panel:
                return ("≤ 1.5 × floor + 2" if kind == "lost" else f"≤ baseline + {limit}"), MISSING
            if kind == "lost":
                allowed = limit * floor + 2
                return f"≤ {fmt(allowed)} (1.5 × floor + 2)", "ok" if panel <= allowed else "over"
            allowed = floor + limit
            return f"≤ {fmt(allowed)} (baseline + {limit})", "ok" if panel <= allowed else "over"
        if kind == "same":
            change = figures.get((section, figure.replace("same level", "change")), {}).get("runs", {})
            r = ratio_median({"a": runs.get("panel", {}), "b": change.get("panel", {})}, "a", "b")
            if r is None:
                return f"≤ {limit} × a change", MISSING
            return f"≤ {limit} × a change ({r:.2f})", "ok" if r <= limit else "over"
        r = ratio_median(runs, "panel", base, judging=True)
        if r is None:
            return f"≤ {limit} × baseline", MISSING
        return f"≤ {limit} × baseline", "ok" if r <= limit else "over"
    return "none", "–"


def table(figures):
    """Rows per section: figure, unit, panel, design floor, drawn floor, C,
    ratios, target, verdict."""
    out = []
    for section, title in SECTIONS:
        rows = []
        for (sec, figure), entry in figures.items():
            if sec != section:
                continue
            runs = entry["runs"]
            base = "barewindow" if "barewindow" in runs else "qtfloor"
            cells = [median(runs.get(s, {}).values()) if s in runs else None
                     for s in ("panel", base, "qtdrawn", "inotify")]
            target, ok = verdict(figures, section, figure, runs, base)
            rows.append([figure, entry["unit"]] + [fmt(c) for c in cells]
                        + [fmt(ratio_median(runs, "panel", base)), fmt(ratio_median(runs, "panel", "qtdrawn")),
                           target, ok])
        if rows:
            out.append((title, rows))
    return out


HEADER = ["figure", "unit", "panel", "design floor", "drawn floor", "C", "panel/design", "panel/drawn",
          "target", "verdict"]


def text_table(sections):
    header = HEADER
    lines = []
    for title, rows in sections:
        widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]
        lines.append("")
        lines.append(title)
        lines.append("  ".join(h.ljust(w) for h, w in zip(header, widths)))
        for row in rows:
            lines.append("  ".join(str(c).ljust(w) for c, w in zip(row, widths)))
    return "\n".join(lines)


def markdown(sections, machine, plot_name, runs):
    lines = [f"Machine: {machine}", "", f"Medians of {runs} interleaved runs. \"Design floor\" is Qt's floor "
             "built as the panel is (the bare window in the window rows), \"drawn floor\" the least Qt lamp "
             "that looks the same, \"C\" the inotify reader; ratios are the panel's figure over the "
             "baseline's, run by run.", ""]
    for title, rows in sections:
        lines += [f"**{title}**", "",
                  "| Figure | Unit | Panel | Design floor | Drawn floor | C | Panel/design | Panel/drawn "
                  "| Target | |",
                  "|---|---|--:|--:|--:|--:|--:|--:|---|---|"]
        lines += ["| " + " | ".join(row) + " |" for row in rows]
        lines.append("")
    lines += [summary(sections), ""]
    lines += [f"![Latency distributions]({plot_name})", ""]
    return "\n".join(lines)


def failed(sections, which):
    return [row[0] for _, rows in sections for row in rows if row[-1] == which]


def summary(sections):
    """One line: the rows with a target, and those that failed it, over it
    or without the figures to judge it."""
    targeted = sum(1 for _, rows in sections for row in rows if row[-1] in ("ok", "over", MISSING))
    over, missing = failed(sections, "over"), failed(sections, MISSING)
    ok = targeted - len(over) - len(missing)
    text = f"{ok} of {targeted} rows with a target are ok, {len(over)} over"
    if missing:
        text += f", {len(missing)} missing what they are judged against (failed)"
    return text + "."


def write_verdicts(path, sections):
    """Every row's verdict, for a program to read: section title, figure,
    target, verdict."""
    with open(path, "w") as f:
        f.write("section\tfigure\ttarget\tverdict\n")
        for title, rows in sections:
            section = next(name for name, t in SECTIONS if t == title)
            for row in rows:
                f.write(f"{section}\t{row[0]}\t{row[-2]}\t{row[-1]}\n")


def plot(out_dir, path):
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("report: no matplotlib (python3-matplotlib), no plot", file=sys.stderr)
        return False
    series = collections.defaultdict(lambda: collections.defaultdict(list))
    for name in sorted(glob.glob(os.path.join(out_dir, "latency", "*.txt"))):
        m = re.match(r"(plain|board)-(owc|trunc)-change-(\w+)-r\d+\.txt$", os.path.basename(name))
        if not m:
            continue
        fs, mode, subject = m.groups()
        with open(name) as f:
            for line in f:
                restyled, painted = (float(x) for x in line.split())
                if restyled >= 0:
                    series[(fs, mode)][subject + " restyled"].append(restyled)
                if painted >= 0:
                    series[(fs, mode)][subject + " painted"].append(painted)
    if not series:
        return False
    keys = [k for k in [("plain", "owc"), ("plain", "trunc"), ("board", "owc"), ("board", "trunc")]
            if k in series]
    fig, axes = plt.subplots(len(keys), 1, figsize=(9, 2.6 * len(keys) + 0.5), sharex=True, squeeze=False)
    styles = {"panel": ("tab:red", "-"), "qtfloor": ("tab:blue", "-"), "qtdrawn": ("tab:purple", "-"),
              "inotify": ("tab:green", "-")}
    for ax, key in zip(axes[:, 0], keys):
        for label, values in sorted(series[key].items()):
            subject, what = label.split()
            colour, _ = styles.get(subject, ("black", "-"))
            values = sorted(values)
            ys = [(i + 1) / len(values) for i in range(len(values))]
            ax.step(values, ys, where="post", color=colour,
                    linestyle="-" if what == "restyled" else "--",
                    label=f"{SUBJECT_NAMES.get(subject, subject)}, {what}")
        for name, mean_us in PEERS:
            ax.axvline(mean_us, color="gray", linestyle=":")
            ax.text(mean_us, 0.5, name + " ", fontsize=7, color="gray", rotation=90,
                    ha="right", va="center")
        ax.set_xscale("log")
        ax.set_ylabel("share of writes")
        ax.set_title({"plain": "plain files", "board": "emulated board"}[key[0]] + ", "
                     + {"owc": "open-write-close", "trunc": "truncating write"}[key[1]], fontsize=9)
        ax.grid(True, which="both", alpha=0.3)
    handles, labels = axes[0, 0].get_legend_handles_labels()
    fig.legend(handles, labels, fontsize=8, loc="upper center", ncol=3)
    axes[-1, 0].set_xlabel("latency from the write, µs (log scale)")
    fig.tight_layout(rect=(0, 0, 1, 1 - 0.35 / len(keys)))
    fig.savefig(path, dpi=90)
    return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out", help="gpiobench's output directory")
    parser.add_argument("--docs", help="splice the last run into this markdown file")
    args = parser.parse_args()

    figures = read_results(os.path.join(args.out, "results.tsv"))
    runs = max((max(r.keys()) for e in figures.values() for r in e["runs"].values() if r), default=0)
    sections = table(figures)
    machine_path = os.path.join(args.out, "machine.txt")
    machine = open(machine_path).read().strip() if os.path.exists(machine_path) else "unknown"

    print(f"Machine: {machine}")
    print(f"Medians of {runs} runs; design floor = Qt's floor (bare window for the window rows), "
          "drawn floor = the least Qt lamp, C = inotify reader")
    print(text_table(sections))
    over, missing = failed(sections, "over"), failed(sections, MISSING)
    print()
    print(f"rows over their target: {len(over)}" + (": " + ", ".join(over) if over else ""))
    if missing:
        print(f"rows with a target and nothing to judge it against (failed): {len(missing)}: "
              + ", ".join(missing))
    print(summary(sections))
    write_verdicts(os.path.join(args.out, "verdicts.tsv"), sections)

    plot_path = os.path.join(args.out, "latency.png")
    have_plot = plot(args.out, plot_path)
    if have_plot:
        print(f"\nplot: {plot_path}")
    with open(os.path.join(args.out, "table.md"), "w") as f:
        f.write(markdown(sections, machine, "benchmarks-latency.png", runs))

    if args.docs:
        begin, end = "<!-- last run: begin -->", "<!-- last run: end -->"
        text = open(args.docs).read()
        if begin not in text or end not in text:
            sys.exit(f"report: {args.docs} has no {begin} ... {end} section")
        head, rest = text.split(begin, 1)
        _, tail = rest.split(end, 1)
        with open(args.docs, "w") as f:
            f.write(head + begin + "\n" + markdown(sections, machine, "benchmarks-latency.png", runs)
                    + end + tail)
        if have_plot:
            import shutil
            shutil.copyfile(plot_path, os.path.join(os.path.dirname(args.docs), "benchmarks-latency.png"))
        print(f"updated {args.docs}")


if __name__ == "__main__":
    main()
