#!/usr/bin/env python3
"""The pictures of BENCHMARKS.md and RELIABILITY.md, as SVG text from the
benchmarks' own measurement files (no plotting library).

    python3 bench/chart_svg.py goals bench/compare_goals.txt bench/compare_goals.svg
    python3 bench/chart_svg.py soak bench/soak_samples.txt bench/soak.svg

goals: what bench/compare.sh measured for its CPU goals, one scenario a line,
    "scenario | measure | goal | ours | FFmpeg | GStreamer" (medians; "n/a" for
    none), after "#" lines of which the first is the title. One panel per
    scenario: a bar for each capturer, and the goal (ours at most that many
    times the lower peer) as a dashed line.
soak: what bench/soak.sh printed: "#" lines (the first is the title), the
    header "seconds rss_kB fds threads", then one sample a line. Three panels
    over the same time axis: resident memory, open descriptors, threads.

The same file gives the same bytes, so a checked-in picture can be compared
with what its checked-in measurements make.
"""
import sys
from xml.sax.saxutils import escape

FONT = 'font-family="sans-serif"'
COLOURS = {"ours": "#1f6fb4", "FFmpeg": "#d9822b", "GStreamer": "#5a9e4b"}


def text(x, y, content, size=13, anchor="start", weight="normal", fill="#222"):
    return (f'<text x="{x:.1f}" y="{y:.1f}" {FONT} font-size="{size}" text-anchor="{anchor}" '
            f'font-weight="{weight}" fill="{fill}">{escape(content)}</text>')


def number(value):
    """As the report prints it: 2 decimals below 10, 1 below 100, else none."""
    if value < 10:
        return f"{value:.2f}" if value >= 1 else f"{value:.3f}"
    return f"{value:.1f}" if value < 100 else f"{value:.0f}"


def nice_axis(value, ticks=4):
    """(top, step) of an axis from 0 that holds `value` in about `ticks` round steps."""
    if value <= 0:
        return 1.0, 0.25
    power = 1.0
    while power * 10 <= value / ticks:
        power *= 10
    while power > value / ticks:
        power /= 10
    step = next(m * power for m in (1, 2, 5, 10) if m * power >= value / ticks)
    top = step * -(-value // step)
    return top, step


def tick(value):
    return f"{value:.4g}"


def svg(width, height, body):
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
            f'viewBox="0 0 {width} {height}">\n'
            f'<rect width="{width}" height="{height}" fill="white"/>\n' + "\n".join(body) + "\n</svg>\n")


def read_lines(path):
    with open(path, encoding="utf-8") as f:
        lines = [line.rstrip("\n") for line in f]
    comments = [line[1:].strip() for line in lines if line.startswith("#")]
    data = [line for line in lines if line.strip() and not line.startswith("#")]
    return comments, data


def value_of(field):
    field = field.strip()
    return None if field in ("", "n/a", "nan") else float(field)


def goals_chart(path):
    comments, data = read_lines(path)
    capturers = ["ours", "FFmpeg", "GStreamer"]
    rows = []
    for line in data:
        fields = [f.strip() for f in line.split("|")]
        if len(fields) != 6:
            raise ValueError(f"{path}: not 'scenario | measure | goal | ours | FFmpeg | GStreamer': {line}")
        rows.append((fields[0], fields[1], float(fields[2]), [value_of(f) for f in fields[3:]]))
    if not rows:
        raise ValueError(f"{path}: no scenario")

    panel_w, panel_h, gap, left, top = 210, 250, 24, 24, 104
    width = left * 2 + len(rows) * panel_w + (len(rows) - 1) * gap
    height = top + panel_h + 30
    body = [text(width / 2, 28, comments[0] if comments else "CPU by scenario", 16, "middle", "bold")]
    if len(comments) > 1:
        body.append(text(width / 2, 48, comments[1], 12, "middle", fill="#555"))
    # The legend.
    x = width / 2 - 150
    for name in capturers:
        body.append(f'<rect x="{x:.1f}" y="60" width="14" height="14" fill="{COLOURS[name]}"/>')
        body.append(text(x + 20, 72, name, 12))
        x += 100
    for i, (scenario, measure, goal, values) in enumerate(rows):
        x0 = left + i * (panel_w + gap)
        plot_x, plot_w, plot_y, plot_h = x0 + 40, panel_w - 50, top + 20, panel_h - 40
        known = [v for v in values if v is not None]
        peers = [v for v in values[1:] if v is not None]
        limit = goal * min(peers) if peers else None
        scale_top, step = nice_axis(max(known + ([limit] if limit else [])) * 1.1 if known else 1.0)
        y_of = lambda v: plot_y + plot_h - v / scale_top * plot_h  # noqa: E731
        body.append(text(x0 + panel_w / 2, top, scenario, 13, "middle", "bold"))
        for k in range(round(scale_top / step) + 1):
            y = y_of(k * step)
            body.append(f'<line x1="{plot_x}" y1="{y:.1f}" x2="{plot_x + plot_w}" y2="{y:.1f}" '
                        f'stroke="#ddd" stroke-width="1"/>')
            body.append(text(plot_x - 5, y + 4, tick(k * step), 10, "end", fill="#555"))
        bar_w = plot_w / len(capturers) * 0.62
        for j, (name, v) in enumerate(zip(capturers, values)):
            cx = plot_x + plot_w * (j + 0.5) / len(capturers)
            if v is None:
                body.append(text(cx, plot_y + plot_h - 4, "n/a", 11, "middle", fill="#555"))
                continue
            y = y_of(v)
            body.append(f'<rect x="{cx - bar_w / 2:.1f}" y="{y:.1f}" width="{bar_w:.1f}" '
                        f'height="{plot_y + plot_h - y:.1f}" fill="{COLOURS[name]}">'
                        f'<title>{escape(f"{name}: {number(v)} {measure}")}</title></rect>')
            body.append(text(cx, y - 4, number(v), 11, "middle"))
        if limit:
            y = y_of(limit)
            body.append(f'<line x1="{plot_x}" y1="{y:.1f}" x2="{plot_x + plot_w}" y2="{y:.1f}" '
                        f'stroke="#b22" stroke-width="1.5" stroke-dasharray="5,4"/>')
        body.append(f'<line x1="{plot_x}" y1="{plot_y + plot_h}" x2="{plot_x + plot_w}" '
                    f'y2="{plot_y + plot_h}" stroke="#444" stroke-width="1"/>')
        body.append(text(x0 + panel_w / 2, plot_y + plot_h + 20, measure, 11, "middle", fill="#333"))
        body.append(text(x0 + panel_w / 2, plot_y + plot_h + 36,
                         f"goal: ours ≤ {goal:g} × the lower peer", 11, "middle", fill="#b22"))
    return svg(width, height, body)


def soak_chart(path):
    comments, data = read_lines(path)
    if not data or data[0].split() != ["seconds", "rss_kB", "fds", "threads"]:
        raise ValueError(f"{path}: no 'seconds rss_kB fds threads' header")
    samples = [[float(f) for f in line.split()] for line in data[1:]]
    if len(samples) < 2 or any(len(s) != 4 for s in samples):
        raise ValueError(f"{path}: fewer than two samples of four numbers")
    seconds = [s[0] for s in samples]
    first, last = samples[0], samples[-1]
    growth = lambda i: f"{last[i] - first[i]:+g}"  # noqa: E731
    series = [(f"resident memory, MiB: {first[1] / 1024:.1f} to {last[1] / 1024:.1f} "
               f"({growth(1)} kB)", [s[1] / 1024 for s in samples], False),
              (f"open descriptors: {first[2]:g} to {last[2]:g} ({growth(2)})",
               [s[2] for s in samples], True),
              (f"threads: {first[3]:g} to {last[3]:g} ({growth(3)})", [s[3] for s in samples], True)]

    width, left, right, top, panel_h, gap = 760, 70, 30, 86, 110, 50
    height = top + len(series) * (panel_h + gap) + 10
    plot_w = width - left - right
    end, step = nice_axis(max(seconds), 5)
    x_of = lambda t: left + t / end * plot_w  # noqa: E731
    body = [text(width / 2, 26, comments[0] if comments else "Soak", 15, "middle", "bold")]
    if len(comments) > 1:
        body.append(text(width / 2, 46, comments[1], 12, "middle", fill="#555"))
    for i, (name, values, counts) in enumerate(series):
        y0 = top + i * (panel_h + gap)
        low, high = min(values), max(values)
        if counts:  # whole numbers from 0: a flat line is no growth
            low, high = 0.0, nice_axis(high * 1.25, 2)[0]
        else:  # the memory's own range, widened to at least 1 MiB so a small drift looks small
            middle, half = (low + high) / 2, max((high - low) / 2 * 1.2, 0.5)
            low, high = middle - half, middle + half
        y_of = lambda v: y0 + panel_h - (v - low) / (high - low) * panel_h  # noqa: E731
        body.append(text(left, y0 - 12, name, 13, weight="bold"))
        for k in range(3):
            v = low + (high - low) * k / 2
            y = y_of(v)
            body.append(f'<line x1="{left}" y1="{y:.1f}" x2="{left + plot_w}" y2="{y:.1f}" '
                        f'stroke="#ddd" stroke-width="1"/>')
            label = tick(v) if counts else f"{v:.1f}"
            body.append(text(left - 6, y + 4, label, 11, "end", fill="#555"))
        points = " ".join(f"{x_of(t):.1f},{y_of(v):.1f}" for t, v in zip(seconds, values))
        body.append(f'<polyline points="{points}" fill="none" stroke="#1f6fb4" stroke-width="2"/>')
        for t, v in zip(seconds, values):
            body.append(f'<circle cx="{x_of(t):.1f}" cy="{y_of(v):.1f}" r="3" fill="#1f6fb4">'
                        f'<title>{t:.0f} s: {v:g}</title></circle>')
        body.append(f'<line x1="{left}" y1="{y0 + panel_h}" x2="{left + plot_w}" y2="{y0 + panel_h}" '
                    f'stroke="#444" stroke-width="1"/>')
    axis_y = top + len(series) * (panel_h + gap) - gap + 18
    for k in range(round(end / step) + 1):
        body.append(text(x_of(k * step), axis_y, tick(k * step), 11, "middle", fill="#555"))
    body.append(text(left + plot_w / 2, axis_y + 16, "seconds since the start", 11, "middle",
                     fill="#333"))
    return svg(width, height, body)


def main(argv):
    charts = {"goals": goals_chart, "soak": soak_chart}
    if len(argv) != 4 or argv[1] not in charts:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        picture = charts[argv[1]](argv[2])
    except (OSError, ValueError) as error:
        print(f"chart_svg: {error}", file=sys.stderr)
        return 1
    with open(argv[3], "w", encoding="utf-8") as out:
        out.write(picture)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
