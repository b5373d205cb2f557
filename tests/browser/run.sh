#!/bin/sh
# Runs play.mjs under Node.js: run.sh SERVER_BINARY SCREENSHOT.png
if ! command -v node >/dev/null 2>&1; then
  echo "browser test: node is not installed: run scripts/install-deps" >&2
  exit 1
fi
exec node "$(dirname "$0")/play.mjs" "$@"
