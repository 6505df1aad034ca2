// Whether npm would install, on a Mac (darwin, arm64), the Node modules that
// ./dev installs there (its node_folders list): each package of each lock that
// is not optional goes through npm's platform rule for its "os" and "cpu"
// lists. npm applies --os and --cpu to optional packages only, so
// `npm ci --os=darwin --cpu=arm64` on Linux would not show the refusal
// (EBADPLATFORM) that a Mac gives.

import { execFileSync } from "node:child_process";
import fs from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";

export const macPlatform = { os: "darwin", cpu: "arm64" };

// npm's rule for one list (npm-install-checks): "any" or a missing list allows
// everything; otherwise the value must be named, or every entry be a negation
// ("!linux") and none of them negate the value.
export function listAllows(list, value) {
  if (list === undefined || list === null) return true;
  const entries = typeof list === "string" ? [list] : list;
  if (entries.length === 1 && entries[0] === "any") return true;
  let named = false;
  let negations = 0;
  for (const entry of entries) {
    if (entry.startsWith("!")) {
      if (entry.slice(1) === value) return false;
      ++negations;
    } else if (entry === value) {
      named = true;
    }
  }
  return named || negations === entries.length;
}

// Throws as npm does (code EBADPLATFORM) when pkg is not for platform.
export function checkPlatform(pkg, platform = macPlatform) {
  if (!listAllows(pkg.os, platform.os) || !listAllows(pkg.cpu, platform.cpu)) {
    const e = new Error("Unsupported platform");
    e.code = "EBADPLATFORM";
    throw e;
  }
}

// npm's own checkPlatform(target, force, environment), from the npm on PATH,
// when it takes the environment (npm 9.6 and later); else null.
export function npmCheckPlatform() {
  try {
    const npm = fs.realpathSync(execFileSync("sh", ["-c", "command -v npm"], { encoding: "utf8" }).trim());
    const check = createRequire(npm)("npm-install-checks").checkPlatform;
    check({ os: ["darwin"], cpu: ["arm64"] }, false, macPlatform);
    return check;
  } catch {
    return null;
  }
}

// The folders of ./dev's node_folders=( … ) list.
export function macNodeFolders(root) {
  const dev = fs.readFileSync(path.join(root, "dev"), "utf8");
  const list = dev.match(/^node_folders=\(([^)]*)\)/m);
  if (!list) throw new Error("no node_folders=( … ) list in ./dev");
  return list[1].split(/\s+/).filter(Boolean);
}

// The refusals for one lock's text: "name version: message" lines.
export function platformRefusals(lockText, platform = macPlatform) {
  const lock = JSON.parse(lockText);
  const refusals = [];
  for (const [where, pkg] of Object.entries(lock.packages ?? {})) {
    // The folder itself, and what npm skips where it cannot install it.
    if (where === "" || pkg.optional) continue;
    try {
      checkPlatform(pkg, platform);
    } catch (e) {
      refusals.push(`${where.replace(/^.*node_modules\//, "")} ${pkg.version ?? ""}: ${e.code ?? ""} ${e.message}`);
    }
  }
  return refusals;
}

// Every refusal of every folder, as "FOLDER: …" lines.
export function macNodeRefusals(root) {
  const lines = [];
  for (const folder of macNodeFolders(root)) {
    const lockFile = path.join(root, folder, "package-lock.json");
    if (!fs.existsSync(lockFile)) {
      lines.push(`${folder}: no package-lock.json`);
      continue;
    }
    for (const r of platformRefusals(fs.readFileSync(lockFile, "utf8"))) {
      lines.push(`${folder}: ${r}`);
    }
  }
  return lines;
}
