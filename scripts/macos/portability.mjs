// What the tests and the scripts that a Mac runs must not hold outside a
// per-system guard: Linux's paths and calls, and bash syntax newer than
// macOS's /bin/bash (3.2). Each finding is "FILE:LINE: what (the text)".
//
// - Test sources (tests/, tovana-local-service/tests/; *.cpp, *.h): /proc/,
//   /usr/bin/chromium, xdg-open and a listen backlog of 0 (XNU turns 0 into
//   somaxconn), except in files built for one system by name (*_linux,
//   *_x11, *_wayland, *_standin) and in preprocessor branches that only Linux or only a
//   system other than Apple compiles (#ifdef __linux__, #ifndef __APPLE__,
//   the #else of #ifdef __APPLE__).
// - Browser tests (tovana-local-service/browser-tests/*.mjs): the same, and
//   prlimit, except in files named for one system (*_linux.mjs).
// - Shell scripts a Mac runs (./dev, the completions, …): bash 4 and later.

import fs from "node:fs";
import path from "node:path";

const linuxOnly = [
  [/\/proc\//, "a Linux /proc path"],
  [/\/usr\/bin\/chromium/, "Debian's chromium path"],
  [/xdg-open/, "the Linux opener (the program's own is quickshare::browserOpener)"],
  [/\blisten\w*\s*\([^;()]*,\s*0\s*\)/, "a listen backlog of 0 (XNU makes it somaxconn)"],
];
const browserOnly = [[/\bprlimit\b/, "util-linux's prlimit"]];

const bash4 = [
  [/\b(mapfile|readarray)\b/, "mapfile/readarray (bash 4)"],
  [/\b(declare|local|typeset)\s+-[a-zA-Z]*[An]/, "associative arrays or namerefs (bash 4)"],
  [/\$\{[^}]*\[\s*-\d+\s*\]/, "a negative array index (bash 4.3)"],
  [/\$\{[^}]*(,,|\^\^)[^}]*\}/, "case conversion ${…,,} or ${…^^} (bash 4)"],
  [/\$\{[^}]*@[QEPAaKkUuL]\}/, "a ${…@…} transformation (bash 4.4)"],
  [/\|&|&>>/, "|& or &>> (bash 4)"],
  [/\bcoproc\b/, "coproc (bash 4)"],
  [/\bwait\s+-n\b/, "wait -n (bash 4.3)"],
  [/\bshopt\s+-s\s+(globstar|lastpipe)/, "globstar or lastpipe (bash 4)"],
  [/;;&|;&/, "a case fall-through ;& or ;;& (bash 4)"],
  [/\$BASHPID\b|\$\{BASHPID\}/, "BASHPID without a fallback (bash 4)"],
];

// The shell scripts that a Mac runs (macos-check itself runs on Linux only).
export const macShellScripts = [
  "dev", "scripts/npm-ci-once", "scripts/lint/actionlint", "tovana-local-service/try",
  "tovana-local-service/browser-tests/modules.sh", "packaging/completions/tovana-control.bash",
  "packaging/completions/tovana-check.bash",
];

const perSystemName = /_(linux|x11|wayland|standin)\.(cpp|h|mjs)$/;

// For each line of a C or C++ text, whether only Linux (or no Apple system)
// compiles it.
export function nonAppleLines(text) {
  const stack = [];  // per open #if: [this branch is non-Apple, an earlier branch's condition]
  const out = [];
  const nonApple = (cond) =>
    /^\s*defined\s*\(?\s*__linux__\s*\)?\s*$|^\s*__linux__\s*$/.test(cond) ||
    /^\s*!\s*defined\s*\(?\s*__APPLE__\s*\)?\s*$/.test(cond);
  const apple = (cond) => /^\s*defined\s*\(?\s*__APPLE__\s*\)?\s*$|^\s*__APPLE__\s*$/.test(cond);
  for (const line of text.split("\n")) {
    const d = line.match(/^\s*#\s*(ifdef|ifndef|if|elif|else|endif)\b\s*(.*?)\s*(\/\/.*)?$/);
    if (d) {
      const [, kind, rest] = d;
      if (kind === "ifdef") stack.push({ on: rest === "__linux__", wasApple: rest === "__APPLE__" });
      else if (kind === "ifndef") stack.push({ on: rest === "__APPLE__", wasApple: false });
      else if (kind === "if") stack.push({ on: nonApple(rest), wasApple: apple(rest) });
      else if (kind === "elif" && stack.length) {
        const top = stack.at(-1);
        top.on = nonApple(rest) || top.wasApple && /__linux__/.test(rest);
      } else if (kind === "else" && stack.length) {
        const top = stack.at(-1);
        top.on = top.wasApple;
      } else if (kind === "endif") stack.pop();
    }
    out.push(stack.some((s) => s.on));
  }
  return out;
}

function findings(file, text, rules, skipLine = () => false) {
  const shell = !/\.(cpp|h|mjs)$/.test(file);
  const found = [];
  text.split("\n").forEach((line, i) => {
    const code = line.trim();
    if (skipLine(i) || (shell ? code.startsWith("#") : /^(\/\/|\*|\/\*)/.test(code))) return;
    for (const [pattern, what] of rules) {
      if (pattern.test(line)) found.push(`${file}:${i + 1}: ${what}: ${code}`);
    }
  });
  return found;
}

function walk(dir, keep, found = []) {
  if (!fs.existsSync(dir)) return found;
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    if (e.name === "node_modules") continue;
    const p = path.join(dir, e.name);
    if (e.isDirectory()) walk(p, keep, found);
    else if (keep(e.name)) found.push(p);
  }
  return found;
}

// The findings of one file's text; rel says what kind of file it is.
export function fileFindings(rel, text) {
  if (perSystemName.test(rel)) return [];
  if (/\.(cpp|h)$/.test(rel)) {
    const guarded = nonAppleLines(text);
    return findings(rel, text, linuxOnly, (i) => guarded[i]);
  }
  if (rel.endsWith(".mjs")) return findings(rel, text, [...linuxOnly, ...browserOnly]);
  return findings(rel, text, bash4);
}

// Every finding in the tree at root.
export function portabilityFindings(root) {
  const files = [
    ...walk(path.join(root, "tests"), (n) => /\.(cpp|h)$/.test(n)),
    ...walk(path.join(root, "tovana-local-service", "tests"), (n) => /\.(cpp|h)$/.test(n)),
    ...walk(path.join(root, "tovana-local-service", "browser-tests"), (n) => n.endsWith(".mjs")),
    ...macShellScripts.map((s) => path.join(root, s)),
  ];
  const found = [];
  for (const file of files.sort()) {
    if (!fs.existsSync(file)) continue;
    found.push(...fileFindings(path.relative(root, file), fs.readFileSync(file, "utf8")));
  }
  return found;
}
