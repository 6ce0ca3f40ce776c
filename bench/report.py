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

SUBJECT_NAMES = {"panel": "panel", "qtfloor": "Qt floor", "barewindow": "bare window",
                 "inotify": "C inotify"}

SECTIONS = [
    ("latency", "Lamp latency, write to restyled and to painted (offscreen)"),
    ("cpu", "CPU per write (open-write-close, 1 ms apart): a change, and the level already shown"),
    ("storm", "Storm: 100 000 writes over the 16 lamp lines, as fast as one writer goes"),
    ("guard", "Direction guard: 1000 writes of `in` per second (emulated board)"),
    ("window", "Window: the binary against a bare window of 24 buttons"),
]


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


def ratio_median(runs, subject, baseline):
    """Median over the runs of the per-run ratio."""
    ratios = []
    for run, value in runs.get(subject, {}).items():
        base = runs.get(baseline, {}).get(run)
        if base is not None and base != 0 and value == value:
            ratios.append(value / base)
    return median(ratios) if ratios else None


def fmt(value):
    if value is None or value != value:
        return "–"
    if abs(value) >= 100:
        return f"{value:.0f}"
    if abs(value) >= 10:
        return f"{value:.1f}"
    return f"{value:.2f}"


def table(figures):
    """Rows per section: figure, unit, panel, Qt baseline, C, ratios."""
    out = []
    for section, title in SECTIONS:
        rows = []
        for (sec, figure), entry in figures.items():
            if sec != section:
                continue
            runs = entry["runs"]
            qt = "barewindow" if "barewindow" in runs else "qtfloor"
            panel = median(runs.get("panel", {}).values())
            base = median(runs.get(qt, {}).values()) if qt in runs else None
            c = median(runs.get("inotify", {}).values()) if "inotify" in runs else None
            rows.append([figure, entry["unit"], fmt(panel), fmt(base), fmt(c),
                         fmt(ratio_median(runs, "panel", qt)),
                         fmt(ratio_median(runs, "panel", "inotify"))])
        if rows:
            out.append((title, rows))
    return out


def targets(figures):
    """The two targets of the lamp: an unchanged rewrite costs at most 0.3
    times the CPU of a change; the lamp's latency stays within 1.15 times
    Qt's floor."""
    lines = []
    same = figures.get(("cpu", "plain same level"), {}).get("runs", {}).get("panel", {})
    change = figures.get(("cpu", "plain change"), {}).get("runs", {}).get("panel", {})
    pairs = [same[r] / change[r] for r in same if r in change and change[r]]
    if pairs:
        r = median(pairs)
        lines.append(f"unchanged rewrite / change, panel CPU: {r:.2f} (target at most 0.3: "
                     f"{'met' if r <= 0.3 else 'MISSED'})")
    for (section, figure), entry in figures.items():
        if section == "latency" and figure.endswith("median"):
            r = ratio_median(entry["runs"], "panel", "qtfloor")
            if r is not None:
                lines.append(f"{figure}, panel / Qt floor: {r:.2f} (target at most 1.15: "
                             f"{'met' if r <= 1.15 else 'MISSED'})")
    return lines


def text_table(sections):
    header = ["figure", "unit", "panel", "Qt", "C", "panel/Qt", "panel/C"]
    lines = []
    for title, rows in sections:
        widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]
        lines.append("")
        lines.append(title)
        lines.append("  ".join(h.ljust(w) for h, w in zip(header, widths)))
        for row in rows:
            lines.append("  ".join(str(c).ljust(w) for c, w in zip(row, widths)))
    return "\n".join(lines)


def markdown(sections, machine, target_lines, plot_name, runs):
    lines = [f"Machine: {machine}", "", f"Medians of {runs} interleaved runs. "
             "\"Qt\" is Qt's floor (the bare window in the window rows), \"C\" the inotify reader; "
             "ratios are the panel's figure over the baseline's, run by run.", ""]
    for title, rows in sections:
        lines += [f"**{title}**", "",
                  "| Figure | Unit | Panel | Qt | C | Panel/Qt | Panel/C |",
                  "|---|---|--:|--:|--:|--:|--:|"]
        lines += ["| " + " | ".join(row) + " |" for row in rows]
        lines.append("")
    lines += ["Targets:", ""] + [f"- {t}" for t in target_lines] + [""]
    lines += [f"![Latency distributions]({plot_name})", ""]
    return "\n".join(lines)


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
                series[(fs, mode)][subject + " restyled"].append(restyled)
                if painted >= 0:
                    series[(fs, mode)][subject + " painted"].append(painted)
    if not series:
        return False
    keys = [k for k in [("plain", "owc"), ("plain", "trunc"), ("board", "owc"), ("board", "trunc")]
            if k in series]
    fig, axes = plt.subplots(len(keys), 1, figsize=(9, 2.6 * len(keys) + 0.5), sharex=True, squeeze=False)
    styles = {"panel": ("tab:red", "-"), "qtfloor": ("tab:blue", "-"), "inotify": ("tab:green", "-")}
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
    target_lines = targets(figures)
    machine_path = os.path.join(args.out, "machine.txt")
    machine = open(machine_path).read().strip() if os.path.exists(machine_path) else "unknown"

    print(f"Machine: {machine}")
    print(f"Medians of {runs} runs; Qt = Qt's floor (bare window for the window rows), C = inotify reader")
    print(text_table(sections))
    print()
    for t in target_lines:
        print(t)

    plot_path = os.path.join(args.out, "latency.png")
    have_plot = plot(args.out, plot_path)
    if have_plot:
        print(f"\nplot: {plot_path}")
    with open(os.path.join(args.out, "table.md"), "w") as f:
        f.write(markdown(sections, machine, target_lines, "benchmarks-latency.png", runs))

    if args.docs:
        begin, end = "<!-- last run: begin -->", "<!-- last run: end -->"
        text = open(args.docs).read()
        if begin not in text or end not in text:
            sys.exit(f"report: {args.docs} has no {begin} ... {end} section")
        head, rest = text.split(begin, 1)
        _, tail = rest.split(end, 1)
        with open(args.docs, "w") as f:
            f.write(head + begin + "\n" + markdown(sections, machine, target_lines,
                                                   "benchmarks-latency.png", runs) + end + tail)
        if have_plot:
            import shutil
            shutil.copyfile(plot_path, os.path.join(os.path.dirname(args.docs), "benchmarks-latency.png"))
        print(f"updated {args.docs}")


if __name__ == "__main__":
    main()
