// What the browser tests ask of macOS: the browser, the program's opener,
// facts about a process, and limits on one.
import { execFileSync } from 'node:child_process';

// Chromium or Google Chrome, where their installers put them.
export const browserCandidates = [
  '/Applications/Chromium.app/Contents/MacOS/Chromium',
  '/Applications/Google Chrome.app/Contents/MacOS/Google Chrome',
];

// The opener quick share starts here (quickshare::browserOpener).
export const opener = 'open';

// "[[dd-]hh:]mm:ss.cc" as seconds.
function seconds(text) {
  const [days, clock] = text.includes('-') ? text.split('-') : ['0', text];
  return clock.split(':').reduce((sum, part) => sum * 60 + Number(part), 0) + Number(days) * 86400;
}

// A process's resident memory (MB) and the CPU time it used (s). ps knows no
// peak: peakMb is null.
export function processStatus(pid) {
  const out = execFileSync('/bin/ps', ['-o', 'rss=', '-o', 'time=', '-p', String(pid)], { encoding: 'utf8' });
  const [rss, time] = out.trim().split(/\s+/);
  if (!time) throw new Error(`no process ${pid}`);
  return { rssMb: Number(rss) / 1024, peakMb: null, cpu: seconds(time) };
}

// The descriptors a process has open (lsof's numbered ones).
export function openDescriptors(pid) {
  const out = execFileSync('/usr/sbin/lsof', ['-n', '-P', '-p', String(pid), '-F', 'f'], { encoding: 'utf8' });
  return out.split('\n').filter((l) => /^f\d+$/.test(l)).length;
}

// The command that runs file with args under the limits: nofile (open
// descriptors) through the shell's ulimit; macOS enforces no address-space
// limit, so addressSpace is left out.
export function limited({ nofile }, file, args) {
  const set = nofile ? `ulimit -n ${nofile} && ` : '';
  return ['/bin/sh', ['-c', `${set}exec "$0" "$@"`, file, ...args]];
}

// What another user of this computer reads of a process: ps shows every
// process's command line to every user, and another user's environment to
// root only, so only the command line is read here (environment: null).
export function seenByAnotherUser(pid) {
  const out = execFileSync('/bin/ps', ['-ww', '-o', 'command=', '-p', String(pid)], { encoding: 'utf8' });
  return { commandLine: out, why: '', environment: null };
}
