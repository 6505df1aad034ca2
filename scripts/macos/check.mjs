// Compiles every product, test, benchmark and fuzz source for aarch64-macos
// with zig (macOS's libc headers and LLVM's libc++), with the flags and defines
// CMake gives each file, and fails on any error. Run through scripts/macos-check.
//
//   node check.mjs ROOT CMAKE_BUILD_DIR OUT_DIR [PATH…]
//
// With PATHs (files or folders, relative to ROOT) only the files under them.
//
// The files come from the tree, so a new one cannot slip past: every .cpp in
// src/, tests/, bench/, fuzz/ and tovana-local-service/ except those built only elsewhere than on
// Apple (*_linux.cpp, *_x11.cpp, *_wayland.cpp, *_standin.cpp). A file CMake does not build
// here (one made only for Apple, *_darwin.cpp) takes the flags of a file in
// its folder.
//
// Third-party headers come from the Debian packages that ./dev installs,
// through OUT_DIR/include, a folder that holds only their headers (all of
// /usr/include would bring Linux's libc). The Apple frameworks come from small
// shims in scripts/macos/shims.
//
// A file is compiled again only when it, a header it read, its flags or the
// compiler changed: each success records the hashes of everything the compiler
// read (its dependency file).
//
// Nothing is linked or run, so no object is made: zig's c++ is asked for the
// compiler's own command line (-###), which runs again with -fsyntax-only in
// place of -emit-obj. Every template is still instantiated and every
// diagnostic of the language, the headers and their availability markup still
// comes out; the code generation, a third of an unoptimised compile, is saved.
// (zig's c++ itself insists on an object file.)
//
// Before compiling, two checks of what a Mac meets beyond the compiler (with
// PATHs, only when no PATH is given): that npm would install on a Mac the
// Node modules that ./dev installs there (npm_platform.mjs), and that the
// tests and the scripts a Mac runs hold no Linux-only path or call and no
// bash 4 syntax outside a per-system guard (portability.mjs).

import { spawn, execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import { macNodeRefusals } from "./npm_platform.mjs";
import { portabilityFindings } from "./portability.mjs";

const [root, cmakeDir, outDir] = process.argv.slice(2, 5).map((p) => path.resolve(p));
const only = process.argv.slice(5).map((p) => path.resolve(root, p));
const here = path.join(root, "scripts", "macos");
const zig = path.join(here, "node_modules", "@ryoppippi", "zig-linux-x64", "zig");
const shims = path.join(here, "shims");
const includeDir = path.join(outDir, "include");
const cacheDir = path.join(outDir, "cache");
const workDir = path.join(outDir, "work");
const folders = ["src", "tests", "bench", "fuzz", "tovana-local-service"];
const notApple = /_(linux|x11|wayland|standin)\.cpp$/;

function fail(message) {
  console.error(`macos-check: ${message}`);
  process.exit(1);
}

// The -dev packages in ./dev's package list.
function headerPackages() {
  const dev = fs.readFileSync(path.join(root, "dev"), "utf8");
  const list = dev.match(/^packages=\(([^)]*)\)/m);
  if (!list) fail("no packages=( … ) list in ./dev");
  return list[1].split(/\s+/).filter((p) => /^lib.*-dev$/.test(p)).sort();
}

// OUT_DIR/include: a link to every header the packages put under /usr/include
// (the multiarch folder folded in), rebuilt when a package version changes.
function buildIncludeDir() {
  const packages = headerPackages();
  const versions = execFileSync("dpkg-query", ["-W", "-f=${Package} ${Version}\n", ...packages], {
    encoding: "utf8",
  });
  const stampFile = path.join(outDir, "include.stamp");
  if (fs.existsSync(includeDir) && fs.existsSync(stampFile) &&
      fs.readFileSync(stampFile, "utf8") === versions) {
    return;
  }
  const multiarch = execFileSync("dpkg-architecture", ["-qDEB_HOST_MULTIARCH"], { encoding: "utf8" }).trim();
  const prefixes = [`/usr/include/${multiarch}/`, "/usr/include/"];
  fs.rmSync(includeDir, { recursive: true, force: true });
  fs.rmSync(stampFile, { force: true });
  let count = 0;
  for (const pkg of packages) {
    const files = execFileSync("dpkg", ["-L", pkg], { encoding: "utf8", maxBuffer: 64 << 20 }).split("\n");
    for (const file of files) {
      const prefix = prefixes.find((p) => file.startsWith(p));
      if (!prefix) continue;
      const stat = fs.statSync(file, { throwIfNoEntry: false });
      if (!stat || !stat.isFile()) continue;
      const target = path.join(includeDir, file.slice(prefix.length));
      if (fs.existsSync(target)) continue;
      fs.mkdirSync(path.dirname(target), { recursive: true });
      fs.symlinkSync(file, target);
      ++count;
    }
  }
  if (count === 0) fail("the -dev packages of ./dev hold no headers (installed?)");
  fs.writeFileSync(stampFile, versions);
}

// Splits a command line as the shell would (CMake writes them shell-quoted).
function shellSplit(line) {
  const words = [];
  let word = null;
  for (let i = 0; i < line.length; ++i) {
    const c = line[i];
    if (c === " " || c === "\t") {
      if (word !== null) words.push(word);
      word = null;
    } else if (c === "\\" && i + 1 < line.length) {
      word = (word ?? "") + line[++i];
    } else if (c === "'") {
      const end = line.indexOf("'", i + 1);
      word = (word ?? "") + line.slice(i + 1, end);
      i = end;
    } else if (c === '"') {
      word = word ?? "";
      for (++i; i < line.length && line[i] !== '"'; ++i) {
        if (line[i] === "\\" && '"\\$`'.includes(line[i + 1])) ++i;
        word += line[i];
      }
    } else {
      word = (word ?? "") + c;
    }
  }
  if (word !== null) words.push(word);
  return words;
}

const inside = (dir, p) => p === dir || p.startsWith(dir + path.sep);

// The flags CMake gives a file, without the compiler, its input and output,
// sanitizers, debug information, and include folders outside the project (those are the system's
// and come from OUT_DIR/include instead).
function projectFlags(entry) {
  const args = entry.arguments ?? shellSplit(entry.command);
  const file = path.resolve(entry.directory, entry.file);
  const flags = [];
  for (let i = 1; i < args.length; ++i) {
    const a = args[i];
    if (a === "-o" || a === "-MF" || a === "-MT" || a === "-MQ") { ++i; continue; }
    if (a === "-c" || a === "-MD" || a === "-MMD" || a.startsWith("-fsanitize")) continue;
    if (/^-g/.test(a)) continue;  // debug information changes no diagnostic, and costs time
    if (/^-O/.test(a)) continue;  // nor does optimisation: the files are compiled with -O0
    if (path.resolve(entry.directory, a) === file) continue;
    if (a.startsWith("-std=")) { flags.push("-std=c++2b"); continue; }
    const include = a.match(/^(-I|-isystem)(.*)$/);
    if (include) {
      const dir = include[2] || args[++i];
      const abs = path.resolve(entry.directory, dir);
      if (inside(root, abs)) flags.push(include[1], abs);
      continue;
    }
    flags.push(a);
  }
  return flags;
}

function sourceFiles() {
  const found = [];
  const walk = (dir) => {
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      const p = path.join(dir, e.name);
      if (e.isDirectory()) walk(p);
      else if (e.name.endsWith(".cpp") && !notApple.test(e.name)) found.push(p);
    }
  };
  for (const f of folders) if (fs.existsSync(path.join(root, f))) walk(path.join(root, f));
  return found.sort();
}

// The lowest macOS the build targets, as CMakeLists.txt sets it.
function deploymentTarget() {
  const text = fs.readFileSync(path.join(root, "CMakeLists.txt"), "utf8");
  const m = text.match(/CMAKE_OSX_DEPLOYMENT_TARGET\s+"?([0-9.]+)"?/);
  return m ? m[1] : null;
}

const hashes = new Map();
function fileHash(p) {
  if (!hashes.has(p)) {
    let h = null;
    try { h = createHash("sha256").update(fs.readFileSync(p)).digest("hex"); } catch { /* gone */ }
    hashes.set(p, h);
  }
  return hashes.get(p);
}

// The inputs a make-style dependency file lists.
function depfileInputs(text) {
  const body = text.slice(text.indexOf(": ") + 2).replace(/\\\n/g, " ");
  const inputs = [];
  for (const m of body.matchAll(/((?:\\ |[^\s])+)/g)) inputs.push(m[1].replace(/\\ /g, " "));
  return inputs;
}

// The compiler's command line that zig's c++ would run for ARGS, with
// -fsyntax-only for the object; null when zig does not show one.
async function syntaxOnly(args) {
  const { code, output } = await run(zig, [...args, "-###"]);
  if (code !== 0) return null;
  const line = output.split("\n").find((l) => l.includes('"-cc1"'));
  if (!line) return null;
  const words = shellSplit(line.trim());
  const emit = words.indexOf("-emit-obj");
  const out = words.indexOf("-o");
  if (emit < 0 || out < 0) return null;
  words[emit] = "-fsyntax-only";
  words.splice(out, 2);
  return words;
}

function run(program, args) {
  return new Promise((resolve) => {
    const child = spawn(program, args, { stdio: ["ignore", "pipe", "pipe"] });
    let output = "";
    child.stdout.on("data", (d) => (output += d));
    child.stderr.on("data", (d) => (output += d));
    child.on("error", (e) => resolve({ code: -1, output: String(e) }));
    child.on("close", (code, signal) => resolve({ code: code ?? -1, output: output + (signal ? `killed by ${signal}\n` : "") }));
  });
}

// The checks that need no compiler; fails with their findings.
function treeChecks() {
  const refusals = macNodeRefusals(root);
  if (refusals.length) {
    fail(`npm refuses on a Mac (darwin, arm64) what ./dev installs there (node_folders):\n  ${refusals.join("\n  ")}`);
  }
  const findings = portabilityFindings(root);
  if (findings.length) {
    fail(`Linux-only paths or calls, or bash 4 syntax, outside a per-system guard:\n  ${findings.join("\n  ")}`);
  }
  console.log("macos-check: ok: the Node modules install on a Mac, nothing Linux-only outside a per-system guard");
}

async function main() {
  if (!only.length) treeChecks();
  if (!fs.existsSync(zig)) fail(`no zig at ${zig}`);
  const db = JSON.parse(fs.readFileSync(path.join(cmakeDir, "compile_commands.json"), "utf8"));
  const flagsOf = new Map();
  for (const entry of db) flagsOf.set(path.resolve(entry.directory, entry.file), projectFlags(entry));
  const byFolder = new Map();
  for (const [file, flags] of flagsOf) if (!byFolder.has(path.dirname(file))) byFolder.set(path.dirname(file), flags);

  buildIncludeDir();
  fs.mkdirSync(cacheDir, { recursive: true });
  fs.mkdirSync(workDir, { recursive: true });
  const version = execFileSync(zig, ["version"], { encoding: "utf8" }).trim();
  const minimum = deploymentTarget();
  const target = minimum ? `aarch64-macos.${minimum}` : "aarch64-macos";

  const jobs = [];
  const files = sourceFiles().filter((f) => !only.length || only.some((p) => inside(p, f)));
  if (!files.length) fail(`no source files under ${process.argv.slice(5).join(" ")}`);
  for (const file of files) {
    const flags = flagsOf.get(file) ?? byFolder.get(path.dirname(file));
    if (!flags) fail(`no flags known for ${path.relative(root, file)} (CMake builds nothing in its folder)`);
    // zig turns libc++'s availability markup off (it links its own libc++);
    // on, as with Apple's, a call newer than the lowest macOS is an error.
    const args = ["c++", "-target", target, "-U_LIBCPP_HAS_NO_VENDOR_AVAILABILITY_ANNOTATIONS", ...flags,
                  "-isystem", includeDir, "-isystem", shims, "-O0", "-c", file];
    jobs.push({ file, args, key: createHash("sha256").update(JSON.stringify([version, args])).digest("hex") });
  }

  const results = { compiled: 0, cached: 0, failed: [] };
  const queue = [...jobs];
  const worker = async () => {
    for (let job; (job = queue.shift());) {
      const record = path.join(cacheDir, `${job.key}.json`);
      if (fs.existsSync(record)) {
        const deps = JSON.parse(fs.readFileSync(record, "utf8"));
        if (Object.entries(deps).every(([p, h]) => fileHash(p) === h)) { ++results.cached; continue; }
      }
      const dep = path.join(workDir, `${job.key}.d`);
      const obj = path.join(workDir, `${job.key}.o`);
      const args = [...job.args, "-MD", "-MF", dep, "-o", obj];
      const cc1 = await syntaxOnly(args);
      const { code, output } = cc1 ? await run(cc1[0], cc1.slice(1)) : await run(zig, args);
      const name = path.relative(root, job.file);
      if (code !== 0) {
        results.failed.push(name);
        process.stdout.write(`FAILED ${name}\n${output}\n`);
      } else {
        ++results.compiled;
        const deps = {};
        for (const p of depfileInputs(fs.readFileSync(dep, "utf8"))) deps[path.resolve(p)] = fileHash(path.resolve(p));
        fs.writeFileSync(record + ".tmp", JSON.stringify(deps));
        fs.renameSync(record + ".tmp", record);
        process.stdout.write(output ? `ok ${name} (with warnings)\n${output}\n` : `ok ${name}\n`);
      }
      fs.rmSync(dep, { force: true });
      fs.rmSync(obj, { force: true });
    }
  };
  const parallel = Number(process.env.TOVANA_MACOS_CHECK_JOBS) || os.availableParallelism();
  await Promise.all(Array.from({ length: parallel }, worker));

  const summary = `${jobs.length} files for ${target}: ${results.compiled} compiled, ` +
                  `${results.cached} unchanged, ${results.failed.length} failed`;
  if (results.failed.length) {
    console.log(`macos-check: FAILED: ${summary}\n  ${results.failed.join("\n  ")}`);
    process.exit(1);
  }
  console.log(`macos-check: ok: ${summary}`);
}

await main();
