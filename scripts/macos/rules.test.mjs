// The macOS check's rules beyond the compiler: each catches its case, leaves
// the guarded or harmless form alone, and the tree passes them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { macNodeRefusals, npmCheckPlatform, platformRefusals } from './npm_platform.mjs';
import { fileFindings, portabilityFindings } from './portability.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

test('Linux-only paths and calls are found outside a per-system guard only', () => {
  const cases = [
    // [file, text, findings expected]
    ['tests/a_test.cpp', 'auto s = readFile("/proc/self/status");', 1],
    ['tests/a_test.cpp', '#ifdef __linux__\nauto s = readFile("/proc/self/status");\n#endif', 0],
    ['tests/a_test.cpp', '#ifdef __APPLE__\nint x;\n#else\nauto s = readFile("/proc/1/stat");\n#endif', 0],
    ['tests/a_test.cpp', '#ifdef __APPLE__\nauto s = readFile("/proc/1/stat");\n#endif', 1],
    ['tests/a_test.cpp', '#ifndef __linux__\nauto s = readFile("/proc/1/stat");\n#endif', 1],
    ['tests/a_test.cpp', '#ifndef __APPLE__\nauto s = readFile("/proc/1/stat");\n#endif', 0],
    ['tests/a_test.cpp', '#if defined(__linux__)\n#if X\nrun("xdg-open");\n#endif\n#endif', 0],
    ['tests/a_test.cpp', '// reads /proc/self/status on Linux', 0],
    ['tests/a_test_x11.cpp', 'auto s = readFile("/proc/self/status");', 0],
    ['tests/support/a.h', 'const char* b = "/usr/bin/chromium";', 1],
    ['tests/a_test.cpp', 'Unanswering(at) : listener_(listenOn(at, 0)) {}', 1],
    ['tests/a_test.cpp', '::listen(fd, 0);', 1],
    ['tests/a_test.cpp', '::listen(fd, 1);', 0],
    ['tests/a_test.cpp', 'ASSERT_EQ(::listen(fd, 4), 0);', 0],
    ['tovana-local-service/browser-tests/a.test.mjs', "const s = readFileSync(`/proc/${pid}/status`);", 1],
    ['tovana-local-service/browser-tests/a.test.mjs', "new Child('/usr/bin/prlimit', args);", 1],
    ['tovana-local-service/browser-tests/a.test.mjs', "const opener = path.join(bin, 'xdg-open');", 1],
    ['tovana-local-service/browser-tests/system_linux.mjs', "const opener = 'xdg-open';", 0],
  ];
  for (const [file, text, expected] of cases) {
    assert.equal(fileFindings(file, text).length, expected, `${file}: ${text}`);
  }
});

test('bash 4 syntax is found in the scripts a Mac runs', () => {
  const cases = [
    ['mapfile -t missing < <(list)', 1],
    ['readarray -t x < f', 1],
    ['cur=${words[-1]}', 1],
    ['cur=${words[${#words[@]} - 1]}', 0],
    ['declare -A seen', 1],
    ['local -n ref=$1', 1],
    ['echo ${name,,}', 1],
    ['echo ${name@Q}', 1],
    ['make |& tee log', 1],
    ['wait -n', 1],
    ['renice -p "${BASHPID:-$$}"', 0],
    ['echo $BASHPID', 1],
    ['# mapfile would be neater, but bash 3.2 has none', 0],
    ['COMPREPLY=($(compgen -W "-h" -- "$cur"))', 0],
  ];
  for (const [line, expected] of cases) {
    assert.equal(fileFindings('packaging/completions/x.bash', line).length, expected, line);
  }
});

test('npm platform refusals are found as a Mac would meet them', () => {
  const lock = (entry) => JSON.stringify({ packages: { '': {}, 'node_modules/x': { version: '1.0.0', ...entry } } });
  const cases = [
    // [os, cpu, optional, refused on darwin/arm64]
    [['linux'], ['x64'], false, true],
    [undefined, ['x64'], false, true],
    [['linux'], undefined, true, false],
    [['darwin', 'linux'], ['arm64', 'x64'], false, false],
    [undefined, undefined, false, false],
    [['!win32'], undefined, false, false],
    [['!darwin'], undefined, false, true],
    [['any'], ['any'], false, false],
    ['darwin', 'arm64', false, false],
  ];
  for (const [os, cpu, optional, refused] of cases) {
    assert.equal(platformRefusals(lock({ os, cpu, optional })).length, refused ? 1 : 0, JSON.stringify([os, cpu, optional]));
  }
  // The same answers as npm's own rule, where this npm takes a platform.
  const npm = npmCheckPlatform();
  if (npm) {
    for (const [os, cpu] of cases) {
      let npmRefuses = false;
      try { npm({ os, cpu }, false, { os: 'darwin', cpu: 'arm64' }); } catch { npmRefuses = true; }
      assert.equal(platformRefusals(lock({ os, cpu })).length === 1, npmRefuses, JSON.stringify([os, cpu]));
    }
  }
  // The macOS check's own zig is Linux's: a Mac must not be asked to install it.
  const zigLock = fs.readFileSync(path.join(root, 'scripts/macos/package-lock.json'), 'utf8');
  assert.equal(platformRefusals(zigLock).length, 1);

  const tree = fs.mkdtempSync(path.join(os.tmpdir(), 'tovana-rules-'));
  try {
    fs.mkdirSync(path.join(tree, 'zig'));
    fs.copyFileSync(path.join(root, 'scripts/macos/package-lock.json'), path.join(tree, 'zig/package-lock.json'));
    fs.writeFileSync(path.join(tree, 'dev'), 'node_folders=(zig)\n');
    assert.equal(macNodeRefusals(tree).length, 1);
  } finally {
    fs.rmSync(tree, { recursive: true, force: true });
  }
});

test('the tree passes both', () => {
  assert.deepEqual(macNodeRefusals(root), []);
  assert.deepEqual(portabilityFindings(root), []);
});
