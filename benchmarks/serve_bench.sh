#!/usr/bin/env bash
# tulva serve under load: every page of a book with 10^5 entries in one
# account, 8 clients at once for a while each (wrk), with the median and
# 99th percentile of each page and the server's resident memory after each
# run. Not a test: the figures depend on the machine and what else runs.
# Usage: benchmarks/serve_bench.sh TULVA_PROGRAM [SECONDS_PER_PAGE]
set -euo pipefail
tulva=$(realpath "${1:?usage: serve_bench.sh TULVA_PROGRAM [SECONDS_PER_PAGE]}")
seconds=${2:-10}
command -v wrk >/dev/null || { echo "wrk is not installed (apt-get install wrk)"; exit 1; }
work=$(mktemp -d)
trap 'kill "$server" 2>/dev/null || true; rm -rf "$work"' EXIT

# The book: Ann:Checking with 10^5 entries over 20 years in 12 categories,
# Ann:Cash with 10, made by the program's own import.
"$tulva" -C "$work" init >/dev/null
"$tulva" -C "$work" add-account Ann Checking --opening 1000 --on 2005-01-01 >/dev/null
"$tulva" -C "$work" add-account Ann Cash --type cash >/dev/null
python3 - "$work" <<'PY'
import random, sys
random.seed(7)
cats = ["Food", "Home", "Auto:Fuel", "Auto:Repair", "Health", "Fun", "Travel", "Gifts", "Tax", "Utilities"]
with open(sys.argv[1] + "/big.qif", "w") as f:
    f.write("!Type:Bank\n")
    for i in range(100000):
        day = i * 7300 // 100000
        y, rest = 2005 + day // 365, day % 365
        m, d = 1 + rest // 31 % 12, 1 + rest % 28
        if i % 20 == 0:
            f.write("D%02d/%02d/%04d\nT%d.00\nPEmployer\nLSalary\n^\n" % (m, d, y, 2000 + random.randint(0, 500)))
        else:
            f.write("D%02d/%02d/%04d\nT-%d.%02d\nPPayee %d\nL%s\nMnote %d\n^\n" % (
                m, d, y, random.randint(1, 200), random.randint(0, 99), i % 500, random.choice(cats), i))
with open(sys.argv[1] + "/small.qif", "w") as f:
    f.write("!Type:Cash\n")
    for i in range(10):
        f.write("D01/%02d/2024\nT-%d.00\nPKiosk\nLFood\n^\n" % (i + 1, i + 1))
PY
start=$(date +%s.%N)
"$tulva" -C "$work" add-category Salary --income >/dev/null
"$tulva" -C "$work" import --format qif --account Ann:Checking "$work/big.qif" | head -1
"$tulva" -C "$work" import --format qif --account Ann:Cash "$work/small.qif" | head -1
echo "book made in $(echo "$(date +%s.%N) - $start" | bc) s"

"$tulva" -C "$work" serve --port 0 >"$work/out" 2>"$work/err" &
server=$!
for _ in $(seq 50); do grep -q token= "$work/out" 2>/dev/null && break; sleep 0.1; done
url=$(grep -o 'http://[^ ]*' "$work/out")
base=${url%%/\?token=*}
cookie=$(curl -s -D - -o /dev/null "$url" | sed -n 's/^Set-Cookie: \([^;]*\);.*/\1/p')
[ -n "$cookie" ] || { echo "no session: $(cat "$work/err")"; exit 1; }
rss() { awk '/^VmRSS/ {print $2 " kB"}' "/proc/$server/status"; }

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg) (shared with other work)"
echo "server memory after start: $(rss)"
printf '%-44s %9s %9s %9s %9s %12s\n' page requests median p99 max memory
total=0
for page in "/" "/account?id=1" "/account?id=1&page=1" "/account?id=2" "/account?id=1&payee=payee+7" \
            "/entry?n=5000" "/reports?kind=spending" "/reports?kind=spending&interval=month" \
            "/reports?kind=income&interval=quarter" "/reports?kind=networth&interval=year" \
            "/reports?kind=cashflow&interval=month" "/reports/download?kind=spending&format=csv" \
            "/budgets" "/reconcile?account=2&date=2024-12-31&balance=0" "/import" "/check"; do
  # The requests of the run before may still be queued for the book.
  sleep 3
  out=$(wrk -t4 -c8 -d"${seconds}s" --timeout 30s --latency -H "Cookie: $cookie" "$base$page")
  n=$(echo "$out" | awk '/requests in/ {print $1}')
  median=$(echo "$out" | awk '$1 == "50%" {print $2}')
  p99=$(echo "$out" | awk '$1 == "99%" {print $2}')
  max=$(echo "$out" | awk '$1 == "Latency" {print $4}')
  bad=$(echo "$out" | awk '/Non-2xx/ {print $NF}')
  [ -z "$bad" ] || { echo "$page: $bad answers were not 200"; exit 1; }
  errors=$(echo "$out" | awk '/Socket errors/ {print}')
  [ -z "$errors" ] || echo "$page: $errors"
  total=$((total + n))
  printf '%-44s %9s %9s %9s %9s %12s\n' "$page" "$n" "$median" "$p99" "$max" "$(rss)"
done
echo "$total requests in all; server memory at the end: $(rss)"
