#!/usr/bin/env bash
# Times whole runs of the program against the least any program can spend on the same work
# (bench/floor.c, built static), against a static program that does nothing at all
# (bench/empty.c), and against pwgen, and measures their peak memory.
#   bench/compare.sh            # builds what it needs, then prints the figures
# Needs hyperfine, pwgen, GNU time (/usr/bin/time) and python3; installs the first three from
# Debian's packages when they are missing and it runs as root.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

need=()
command -v hyperfine >/dev/null || need+=(hyperfine)
command -v pwgen >/dev/null || need+=(pwgen)
[ -x /usr/bin/time ] || need+=(time)
if ((${#need[@]})); then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"
fi

cmake --preset release >/dev/null
cmake --build --preset release --target randstr >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
gcc -O2 -static -o "$work/floor" bench/floor.c
gcc -O2 -static -o "$work/empty" bench/empty.c
program=$root/build/release/randstr
floor=$work/floor
empty=$work/empty

# The largest run: 1024 characters, digits + letters + special characters, mixed case,
# 30 strings; listed on the console (sent to /dev/null), or saved under the default name.
printf '1024\n7\n3\n30\n1\n' >"$work/list.txt"
printf '1024\n7\n3\n30\n2\n\n' >"$work/save.txt"

cd "$work"
# Without a shell (-N), whose start would be most of what is timed; bench/feed gives the
# input and adds only one bare exec. Ten rounds, the order of the commands turned round
# each time, so that a drift of the machine's speed weighs on every command alike; pwgen,
# ten times slower, needs fewer runs.
feed=$work/feed
gcc -O2 -static -nostdlib -fno-stack-protector -fno-pie -no-pie -o "$feed" "$root/bench/feed.c"
for round in $(seq 10); do
  commands=(-n program-list "$feed list.txt $program" -n floor-list "$feed list.txt $floor"
    -n program-save "$feed save.txt $program" -n floor-save "$feed save.txt $floor"
    -n empty "$feed list.txt $empty")
  if ((round % 2 == 0)); then
    commands=(-n empty "$feed list.txt $empty"
      -n floor-save "$feed save.txt $floor" -n program-save "$feed save.txt $program"
      -n floor-list "$feed list.txt $floor" -n program-list "$feed list.txt $program")
  fi
  hyperfine -N --warmup 20 --runs 300 --export-json "$work/round$round.json" "${commands[@]}" \
    >"$work/hyperfine$round.txt" 2>&1
done
hyperfine -N --warmup 5 --runs 100 --export-json "$work/pwgen.json" \
  -n pwgen "pwgen -s 1024 30" >"$work/hyperfine-pwgen.txt" 2>&1

# Peak resident memory in KiB, the median of 21 runs; the input is redirected here, so that
# no shell's memory is counted.
peak() {
  local input=$1
  shift
  for _ in $(seq 21); do
    /usr/bin/time -f %M -o "$work/peak.txt" "$@" <"$input" >/dev/null
    tail -n 1 "$work/peak.txt"
  done | sort -n | sed -n 11p
}
{
  echo "program-list $(peak list.txt "$program")"
  echo "floor-list $(peak list.txt "$floor")"
  echo "program-save $(peak save.txt "$program")"
  echo "floor-save $(peak save.txt "$floor")"
  echo "empty $(peak list.txt "$empty")"
  echo "pwgen $(peak /dev/null pwgen -s 1024 30)"
} >"$work/memory.txt"

python3 - "$work" <<'PY'
import json, statistics, sys
work = sys.argv[1]
rounds = []
for n in range(1, 11):
    rounds.append({r["command"]: r["median"] * 1000 for r in json.load(open(f"{work}/round{n}.json"))["results"]})
pwgen = json.load(open(f"{work}/pwgen.json"))["results"][0]["median"] * 1000
memory = dict(line.split() for line in open(f"{work}/memory.txt"))
med = {name: statistics.median(r[name] for r in rounds) for name in rounds[0]}
med["pwgen"] = pwgen
print(f"{'run':<14}{'median ms':>10}{'peak KiB':>10}")
for name in ("program-list", "floor-list", "program-save", "floor-save", "empty", "pwgen"):
    print(f"{name:<14}{med[name]:>10.3f}{memory[name]:>10}")
def line(label, value, target, ok):
    print(f"{label:<46}{value:>6.2f}  (target {target}: {'met' if ok else 'NOT met'})")
print()
for run in ("list", "save"):
    r = statistics.median(x[f"program-{run}"] / x[f"floor-{run}"] for x in rounds)
    line(f"time, program / floor ({run}, median of 10)", r, "<= 1.10", r <= 1.10)
for run in ("list", "save"):
    r = statistics.median(x[f"program-{run}"] / x["empty"] for x in rounds)
    line(f"time, program / empty ({run}, median of 10)", r, "<= 1.05", r <= 1.05)
for run in ("list", "save"):
    r = statistics.median(x[f"floor-{run}"] / x["empty"] for x in rounds)
    print(f"{f'time, floor / empty ({run}, median of 10)':<46}{r:>6.2f}  (the work alone)")
r = pwgen / med["program-list"]
line("time, pwgen -s 1024 30 / program (list)", r, ">= 10", r >= 10)
for run in ("list", "save"):
    r = int(memory[f"program-{run}"]) / int(memory[f"floor-{run}"])
    line(f"peak memory, program / floor ({run})", r, "<= 1.20", r <= 1.20)
PY
