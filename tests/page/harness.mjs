// What the page's tests share: checks that are counted, the service started
// on a port of its choosing, and Debian's chromium.
import { spawn } from 'node:child_process';
import { chromium } from 'playwright-core';

// check(ok, what) prints and counts; failures lists what failed.
export function checks() {
  const failures = [];
  const check = (ok, what) => {
    console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
    if (!ok) failures.push(what);
  };
  return { check, failures };
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// tikvora-quoted with these arguments (and a --listen of any free port), and
// these variables of the environment besides ours: the process and the
// origin it says it listens on, and what it said before.
export async function startService(path, args, env = {}) {
  const quoted = spawn(path, ['--listen', '127.0.0.1:0', ...args], { env: { ...process.env, ...env } });
  let said = '';
  const origin = await new Promise((resolve, reject) => {
    quoted.stderr.on('data', (chunk) => {
      said += chunk;
      const m = said.match(/listening on (http:\/\/127\.0\.0\.1:\d+)\//);
      if (m) resolve(m[1]);
    });
    quoted.on('exit', (code) => reject(new Error(`tikvora-quoted ended (${code}): ${said}`)));
  });
  return { quoted, origin, said };
}

// Debian's chromium, quiet: nothing of its own goes out.
export function launchChromium() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
}
