#!/usr/bin/env bash
# The dashboard as Grafana reads it: the fields it needs to import and draw the dashboard, and
# the dashboard and its panels' options type-checked against Grafana's published schema
# (@grafana/schema) by the TypeScript compiler, excess fields included.
# Usage: schema_test.sh DASHBOARD NODE_DIR    (NODE_DIR from scripts/install-deps.sh --test)
set -uo pipefail
dashboard=$1
node_dir=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/mailtally-dashboard.XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 "$here/dashboard_check.py" "$dashboard" check || {
  echo "FAIL: the dashboard lacks what Grafana needs (above)" >&2
  exit 1
}
echo "the dashboard has the fields Grafana needs"

tsc=$node_dir/node_modules/typescript/bin/tsc
if [ ! -e "$tsc" ] || [ ! -e "$node_dir/node_modules/@grafana/schema/package.json" ] ||
  ! command -v node >/dev/null; then
  echo "skipped: the schema check needs node, and @grafana/schema and typescript in $node_dir" \
    "(scripts/install-deps.sh --test installs them)" >&2
  exit 77
fi
python3 "$here/dashboard_check.py" "$dashboard" typescript "$work/dashboard.ts"
ln -s "$node_dir/node_modules" "$work/node_modules"
cat >"$work/tsconfig.json" <<'CONF'
{
  "compilerOptions": {
    "strict": true, "noEmit": true, "skipLibCheck": true, "types": [],
    "module": "nodenext", "moduleResolution": "nodenext", "target": "es2022"
  },
  "files": ["dashboard.ts"]
}
CONF
if ! node "$tsc" -p "$work/tsconfig.json"; then
  echo "FAIL: the dashboard does not fit @grafana/schema" \
    "$(node -p "require('$node_dir/node_modules/@grafana/schema/package.json').version")" >&2
  exit 1
fi
echo "the dashboard fits @grafana/schema" \
  "$(node -p "require('$node_dir/node_modules/@grafana/schema/package.json').version")"
