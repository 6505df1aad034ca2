#!/bin/sh
# Installs the tests' Node modules from the lock, when they are missing or
# older than it. Nothing here downloads a browser: the tests use the system's.
set -eu
cd "$(dirname "$0")"
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
echo "Node modules ready: puppeteer-core $(sed -n 's/^  "version": "\(.*\)",$/\1/p' node_modules/puppeteer-core/package.json)"
