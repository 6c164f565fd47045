#!/usr/bin/env bash
# scripts/bench-report.sh [--report-only] [--build DIR] [--repetitions N] [--filter REGEX] [--from JSON]
#
# Runs velaro-bench (built in DIR, default build) with JSON output and N
# repetitions (default 20, each at least 0.1 s) in random interleaving, takes
# the medians of the CPU time (the machine is shared: wall time also counts the
# time other processes held the processor) and writes:
#   - the table of ratios against their targets into docs/performance.md, between
#     its "bench-table" markers (the rest of the file is left alone);
#   - docs/tick-cost.png, the tick cost against frame size (gnuplot).
# Exits 1 when a target is missed, unless --report-only. --from JSON skips the
# run and reports on results saved before (the run keeps them in DIR/bench.json).
set -euo pipefail
source "$(dirname "$0")/common.sh"
take_build_option "$@"; set -- "${args[@]}"
cd "$root"
reps=20 filter="" from="" report_only=0
while (($#)); do
  case "$1" in
    --report-only) report_only=1 ;;
    --repetitions) reps=$2; shift ;;
    --filter) filter=$2; shift ;;
    --from) from=$2; shift ;;
    -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
    *) echo "bench-report: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

json=$from
if [ -z "$json" ]; then
  cmake --build "$build" --target velaro-bench >/dev/null
  json="$build/bench.json"
  args=(--benchmark_format=console --benchmark_out="$json" --benchmark_out_format=json
        --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true
        --benchmark_enable_random_interleaving=true --benchmark_min_time=0.1)
  [ -n "$filter" ] && args+=(--benchmark_filter="$filter")
  "$build/bin/velaro-bench" "${args[@]}"
fi

command="scripts/bench-report.sh --build $build --repetitions $reps${filter:+ --filter '$filter'}"
dat=$(mktemp)
trap 'rm -f "$dat"' EXIT
status=0
python3 - "$json" docs/performance.md "$dat" "$command" <<'PY' || status=$?
import json, re, sys

src, doc, dat, command = sys.argv[1:5]
with open(src) as f:
    run = json.load(f)

# Medians of the CPU time in milliseconds by plain name ("DecodeBmp/ours/640x480x8").
scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
med = {}
for b in run["benchmarks"]:
    if b.get("aggregate_name", "median") != "median" or b.get("error_occurred"):
        continue
    name = re.sub(r"/(real_time|iterations:\d+|repeats:\d+|min_time:[\d.]+)", "", b["run_name"])
    med[name] = b["cpu_time"] * scale[b["time_unit"]]

def ratio(a, b):
    return med[a] / med[b] if a in med and b in med and med[b] > 0 else None

rows = []  # what, size, value, target text, met (None: not measured)
def check(what, size, value, limit, shown=None):
    met = None if value is None else value <= limit
    rows.append((what, size, value, shown or f"<= {limit:g}", met))

# The floor: read in 256 KiB blocks, write 4 bytes per pixel, no conversion.
floor_limit = {"1920x1080x24": 1.25, "3840x2160x24": 1.25, "3840x2160x32": 1.25, "3840x2160x8": 1.5}
for size in ["640x480x8", "1920x1080x24", "3840x2160x24", "3840x2160x32", "3840x2160x8"]:
    deep = not size.endswith("x8")
    ours = f"DecodeBmp/ours/{size}"
    for other, times in [("qt", 3), ("stb", 6)]:
        r = ratio(ours, f"DecodeBmp/{other}/{size}")
        if deep:
            check(f"DecodeBmp ours / {other}", size, r, 1 / times, f"<= {1/times:.3f} ({times}x faster)")
        elif other == "qt" and size == "3840x2160x8":
            check(f"DecodeBmp ours / {other}", size, r, 1.0, "<= 1 (at least as fast)")
        else:
            rows.append((f"DecodeBmp ours / {other}", size, r, "none", "-"))
    r = ratio(ours, f"CopyFloor/{size}")
    if size in floor_limit:
        check("DecodeBmp ours / CopyFloor", size, r, floor_limit[size])
    else:
        rows.append(("DecodeBmp ours / CopyFloor", size, r, "none", "-"))
    # For information: the floor writing two frames in turn, as the window must.
    two = ratio(ours, f"CopyFloorTwoFrames/{size}")
    if two is not None:
        rows.append(("DecodeBmp ours / CopyFloorTwoFrames", size, two, "none", "-"))
for size in ["1920x1080", "3840x2160"]:
    check("FindMaximum / FindMaximumFloor", size, ratio(f"FindMaximum/{size}", f"FindMaximumFloor/{size}"), 2)
check("TickUnchanged / DecodeBmp ours", "3840x2160x24",
      ratio("TickUnchanged/3840x2160x24", "DecodeBmp/ours/3840x2160x24"), 0.35)
check("TickChanged / DecodeBmp ours", "3840x2160x24",
      ratio("TickChanged/3840x2160x24", "DecodeBmp/ours/3840x2160x24"), 2.5)

def fmt(v):
    return "not measured" if v is None else f"{v:.3f}"
def verdict(m):
    return {True: "met", False: "**missed**", None: "**not measured**", "-": "-"}[m]

ctx = run.get("context", {})
lines = ["<!-- bench-table:begin (written by scripts/bench-report.sh) -->", "",
         f"Medians of the CPU time, {ctx.get('date', '?')}, {ctx.get('num_cpus', '?')} CPUs at "
         f"{ctx.get('mhz_per_cpu', '?')} MHz, repetitions in random order; reproduce with `{command}`.", "",
         "| Ratio | Size | Value | Target | |", "|---|---|---:|---|---|"]
lines += [f"| {w} | {s} | {fmt(v)} | {t} | {verdict(m)} |" for w, s, v, t, m in rows]
lines += ["", "Medians of the CPU time (ms):", "", "| Benchmark | Median ms |", "|---|---:|"]
lines += [f"| {n} | {med[n]:.3f} |" for n in sorted(med)]
lines += ["", "![Tick cost against frame size](tick-cost.png)", "", "<!-- bench-table:end -->"]
table = "\n".join(lines)

try:
    text = open(doc).read()
except FileNotFoundError:
    text = "# Performance\n\n<!-- bench-table:begin --><!-- bench-table:end -->\n"
text, n = re.subn(r"<!-- bench-table:begin.*?<!-- bench-table:end -->", lambda _: table, text, flags=re.S)
if n == 0:
    text = text.rstrip("\n") + "\n\n" + table + "\n"
with open(doc, "w") as f:
    f.write(text)

with open(dat, "w") as f:
    for key in sorted((k for k in med if k.startswith("TickUnchanged/")),
                      key=lambda k: [int(x) for x in k.split("/")[1].split("x")]):
        size = key.split("/")[1]
        w, h, _ = (int(x) for x in size.split("x"))
        changed = med.get(f"TickChanged/{size}")
        decode = med.get(f"DecodeBmp/ours/{size}")
        f.write(f"{w*h/1e6:.6f} {w}x{h} {med[key]:.4f} {'-' if changed is None else f'{changed:.4f}'} "
                f"{'-' if decode is None else f'{decode:.4f}'}\n")

for w, s, v, t, m in rows:
    print(f"{w:38} {s:14} {fmt(v):>12}  {t:28} {verdict(m).strip('*')}")
sys.exit(3 if any(m is None or m is False for *_, m in rows) else 0)
PY
if [ -s "$dat" ] && command -v gnuplot >/dev/null; then
  gnuplot -e "data='$dat'; out='docs/tick-cost.png'" scripts/plot-tick.gnuplot
else
  echo "bench-report: no tick figures or no gnuplot; docs/tick-cost.png left as it was" >&2
fi
if ((status != 0 && status != 3)); then
  echo "bench-report: the report failed" >&2
  exit 2
fi
if ((status == 3 && report_only == 0)); then
  echo "bench-report: a target was missed" >&2
  exit 1
fi
exit 0
