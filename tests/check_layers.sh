#!/usr/bin/env bash
# The engine's layers, as the build enforces them: every header of a layer
# compiles on its own with the include path of its layer and those below
# (so that no header leans on a higher one); a header of a higher layer
# does not compile there (the enforcement is real); nothing lies in tulva/
# outside a layer's folder; and no file outside the calls defines an
# extern "C" function.
# Usage: check_layers.sh SOURCE_DIR CXX "LAYER..." (lowest first)
set -euo pipefail
src=$1
cxx=$2
read -r -a layers <<<"$3"
status=0
flags=(-std=c++20 -fsyntax-only -Wall -Wextra -Werror -x c++ -I "$src/include")

stray=$(find "$src/tulva" -maxdepth 1 -type f ! -name '*.md' || true)
if [ -n "$stray" ]; then
  echo "files of tulva/ in no layer: $stray"
  status=1
fi

path=()
for layer in "${layers[@]}"; do
  path+=(-I "$src/tulva/$layer")
  for h in "$src/tulva/$layer"/*.h; do
    [ -e "$h" ] || continue
    if ! out=$(printf '#include "%s"\n' "$(basename "$h")" | "$cxx" "${flags[@]}" "${path[@]}" - 2>&1); then
      echo "$layer/$(basename "$h") does not compile with the include path of its layer and those below:"
      echo "$out" | head -5
      status=1
    fi
  done
done

# The path of each layer must refuse the headers of the next one up.
path=()
for ((i = 0; i + 1 < ${#layers[@]}; i++)); do
  path+=(-I "$src/tulva/${layers[$i]}")
  above=$(ls "$src/tulva/${layers[$((i + 1))]}"/*.h 2>/dev/null | head -1 || true)
  [ -n "$above" ] || continue
  if printf '#include "%s"\n' "$(basename "$above")" | "$cxx" "${flags[@]}" "${path[@]}" - >/dev/null 2>&1; then
    echo "${layers[$i]} can include ${layers[$((i + 1))]}/$(basename "$above"): the layers are not enforced"
    status=1
  fi
done

outside=$(grep -rl 'extern "C"' "$src/tulva" --include='*.cpp' --include='*.h' | grep -v "/tulva/calls/" || true)
if [ -n "$outside" ]; then
  echo "extern \"C\" outside the calls: $outside"
  status=1
fi
[ $status -eq 0 ] && echo "layers: ${layers[*]}: every header stands on its own layer, none reaches up"
exit $status
