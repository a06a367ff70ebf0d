"""bench/chart_svg.py draws its two pictures from small measurement files, and
librsvg renders what it wrote: each bar with its value, n/a where a peer has
none, the goal's line at goal x the lower peer; one point a sample in each
soak panel, with the growth in its title. The pictures the pages show are
what their checked-in measurement files make, and a malformed file is
refused with the reason.

    python3 charts_check.py <source tree>
"""
import contextlib
import importlib.util
import io
import os
import re
import subprocess
import sys
import tempfile

source = sys.argv[1]
here = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location("chart_svg", os.path.join(source, "bench/chart_svg.py"))
chart_svg = importlib.util.module_from_spec(spec)
spec.loader.exec_module(chart_svg)
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def rendered(picture, directory):
    """The picture as librsvg renders it, without a complaint."""
    path = os.path.join(directory, "picture.svg")
    with open(path, "w", encoding="utf-8") as f:
        f.write(picture)
    png = os.path.join(directory, "picture.png")
    run = subprocess.run(["rsvg-convert", path, "-o", png], capture_output=True, text=True)
    check(run.returncode == 0 and not run.stderr, f"rsvg-convert: {run.returncode} {run.stderr}")
    with open(png, "rb") as f:
        check(f.read(8) == b"\x89PNG\r\n\x1a\n", "rsvg-convert wrote no PNG")


with tempfile.TemporaryDirectory() as directory:
    goals = chart_svg.goals_chart(os.path.join(here, "goals.txt"))
    rendered(goals, directory)
    for label in [">A title for the test<", ">a subtitle<", ">full motion<", ">still screen<",
                  ">25.1<", ">34.0<", ">32.9<", ">0.300<", ">5.31<", ">n/a<",
                  ">goal: ours ≤ 0.75 × the lower peer<",
                  "<title>ours: 25.1 CPU ms per encoded frame</title>"]:
        check(label in goals, f"the goals chart lacks {label}")
    bars = len(re.findall(r'<rect x=[^>]*fill="#[0-9a-f]+"><title>', goals))
    check(bars == 5, f"{bars} bars, not 5 (three, and two where FFmpeg has none)")
    # The full-motion panel: the goal's line at 0.75 x 32.869 = 24.65, just under ours (25.098).
    goal_y = float(re.search(r'<line x1="[\d.]+" y1="([\d.]+)"[^>]*stroke-dasharray', goals).group(1))
    ours_y = float(re.search(r'<rect x="[\d.]+" y="([\d.]+)"[^>]*><title>ours: 25.1', goals).group(1))
    check(0 < goal_y - ours_y < 5, f"the goal's line at y={goal_y} is not just under ours at y={ours_y}")

    soak = chart_svg.soak_chart(os.path.join(here, "soak.txt"))
    rendered(soak, directory)
    for label in [">Soak of the test<", ">resident memory, MiB: 54.7 to 55.1 (+392 kB)<",
                  ">open descriptors: 15 to 16 (+1)<", ">threads: 19 to 19 (+0)<",
                  "<title>302 s: 16</title>"]:
        check(label in soak, f"the soak chart lacks {label}")
    check(soak.count("<polyline") == 3, "not three lines")
    check(soak.count("<circle") == 9, "not a point per sample in each panel")

    # The pages' pictures and their measurements agree.
    for kind, data, picture in [("goals", "compare_goals.txt", "compare_goals.svg"),
                                ("soak", "soak_samples.txt", "soak.svg")]:
        drawn = getattr(chart_svg, f"{kind}_chart")(os.path.join(source, "bench", data))
        rendered(drawn, directory)
        with open(os.path.join(source, "bench", picture), encoding="utf-8") as f:
            check(f.read() == drawn, f"bench/{picture} is not what bench/{data} makes: "
                                     f"python3 bench/chart_svg.py {kind} bench/{data} bench/{picture}")

    bad, out = os.path.join(directory, "bad.txt"), os.path.join(directory, "bad.svg")
    with open(bad, "w") as f:
        f.write("seconds rss_kB fds\n1 2 3\n")
    errors = io.StringIO()
    with contextlib.redirect_stderr(errors):
        code = chart_svg.main(["chart_svg.py", "soak", bad, out])
    check(code == 1, f"a malformed file gave exit code {code}")
    check("no 'seconds rss_kB fds threads' header" in errors.getvalue(), f"no reason: {errors.getvalue()}")
    check(not os.path.exists(out), "a picture was written for a malformed file")

for failure in failures:
    print("FAIL:", failure, file=sys.stderr)
print("ok" if not failures else f"{len(failures)} failed")
sys.exit(1 if failures else 0)
