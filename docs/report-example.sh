#!/usr/bin/env bash
# Builds the README's example book (a household's 2024) in DIR with the
# tulva program, writes its report page and, when Chromium is there, the
# screenshot shown in the README.
# Usage: docs/report-example.sh TULVA DIR [SCREENSHOT.png]
set -euo pipefail
tulva=$1
dir=$2
shot=${3:-}
mkdir -p "$dir"
t() { "$tulva" -C "$dir" "$@" >/dev/null; }

t init
t add-account Anna Checking --opening 2400 --on 2024-01-01
t add-account Anna Visa --type "credit card"
t add-account Ben Savings --type savings --opening 5000 --on 2024-01-01
for c in Home:Rent Home:Utilities Food:Groceries Food:Dining Transport:Fuel Leisure Salary; do t add-category "$c"; done

for m in $(seq 1 12); do
  mm=$(printf %02d "$m")
  t add Checking "2024-$mm-01" 3200 --payee Employer --category Salary
  t add Checking "2024-$mm-03" -1100 --payee Landlord --category Home:Rent
  t add Checking "2024-$mm-15" "-$((70 + (m * 37) % 60)).40" --payee "Power and water" --category Home:Utilities
  for w in 05 12 19 26; do
    t add Visa "2024-$mm-$w" "-$((55 + (m * 13 + 10#$w * 7) % 45)).$((10#$w + m))" --payee Grocer --category Food:Groceries
  done
  t add Visa "2024-$mm-09" "-$((30 + (m * 29) % 70)).00" --payee Bistro --category Food:Dining
  t add Visa "2024-$mm-21" "-$((40 + (m * 17) % 35)).75" --payee Station --category Transport:Fuel
  if [ $((m % 3)) -eq 0 ]; then t add Visa "2024-$mm-23" "-$((120 + m * 11)).00" --payee Cinema --category Leisure; fi
  t add Checking "2024-$mm-28" -8.50 --payee "Cash machine"
  t transfer Checking Visa "2024-$mm-27" "$((330 + (m * 41) % 120))" --payee "Card payment"
  t transfer Checking Savings "2024-$mm-28" 400 --payee "Monthly saving"
done

"$tulva" -C "$dir" report spending --monthly --format html -o "$dir/report.html" >/dev/null
if [ -n "$shot" ]; then
  sandbox=()
  [ "$(id -u)" -eq 0 ] && sandbox=(--no-sandbox)
  profile=$(mktemp -d)
  chromium --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --user-data-dir="$profile" "${sandbox[@]}" \
    --window-size=1200,2100 --hide-scrollbars --screenshot="$shot" "file://$(realpath "$dir/report.html")" 2>/dev/null
  rm -rf "$profile"
fi
