// What the browser tests ask of Linux: the browser, the program's opener,
// facts about a process, and limits on one.
import { spawnSync } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';

// Debian's chromium.
export const browserCandidates = ['/usr/bin/chromium'];

// The opener quick share starts here (quickshare::browserOpener).
export const opener = 'xdg-open';

// A process's resident memory, its peak (MB) and the CPU time it used (s).
export function processStatus(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const kb = (field) => Number(status.match(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm'))[1]);
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  // utime and stime, fields 14 and 15 of stat, in clock ticks (100 a second).
  const cpu = (Number(fields[11]) + Number(fields[12])) / 100;
  return { rssMb: kb('VmRSS') / 1024, peakMb: kb('VmHWM') / 1024, cpu };
}

// The descriptors a process has open.
export function openDescriptors(pid) {
  return readdirSync(`/proc/${pid}/fd`).length;
}

// The command that runs file with args under the limits: nofile (open
// descriptors) and addressSpace (bytes).
export function limited({ nofile, addressSpace }, file, args) {
  const options = [];
  if (nofile) options.push(`--nofile=${nofile}`);
  if (addressSpace) options.push(`--as=${addressSpace}`);
  return ['/usr/bin/prlimit', [...options, '--', file, ...args]];
}

// What another, unprivileged user of this computer reads of a process: its
// command line (null when that failed, with why) and whether its
// environment could be read. Run as root: setpriv takes the other uid.
export function seenByAnotherUser(pid) {
  const as = (file) => spawnSync('setpriv', ['--reuid=65534', '--regid=65534', '--clear-groups', 'cat', file], { encoding: 'latin1' });
  const command = as(`/proc/${pid}/cmdline`);
  return {
    commandLine: command.status === 0 ? command.stdout : null,
    why: command.stderr,
    environment: as(`/proc/${pid}/environ`).status === 0,
  };
}
