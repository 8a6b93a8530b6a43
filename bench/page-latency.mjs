// The page in Debian's chromium against a running service (with stand-in
// streams): how long a load takes to both charts; how long a change the
// service serves takes to show on the page (the document polled every 5 ms,
// the page's table watched), p50 and p99; and the service's CPU per minute
// with the page open against none.
//   node bench/page-latency.mjs ORIGIN SERVICE_PID [SECONDS, default 60]
// (the CPU in quiet minutes, nothing else asking; the latency then, with the document polled).
import { createRequire } from 'node:module';
import { readFileSync, readdirSync } from 'node:fs';

const require = createRequire(new URL('../tests/page/package.json', import.meta.url));
const { chromium } = require('playwright-core');
const [origin, pid, secondsText] = process.argv.slice(2);
const seconds = Number(secondsText || 60);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const pick = (xs, q) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(q * xs.length))];
const cpuMs = () => readdirSync(`/proc/${pid}/task`).reduce(
  (sum, task) => sum + Number(readFileSync(`/proc/${pid}/task/${task}/schedstat`, 'utf8').split(' ')[0]) / 1e6, 0);

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
         '--disable-component-update', '--disable-sync'],
});
const drawn = (page) => page.evaluate(() => ['price-chart', 'spread-chart'].every((id) => {
  const c = document.querySelector(`#${id} canvas`);
  if (!c || !c.width) return false;
  const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  const colours = new Set();
  for (let i = 0; i < d.length; i += 4 * 97) colours.add(d.slice(i, i + 4).join());
  return colours.size > 2;
}));

const loads = [];
for (let i = 0; i < 5; ++i) {
  const page = await browser.newPage({ viewport: { width: 1200, height: 1300 } });
  const t = Date.now();
  await page.goto(`${origin}/`);
  while (!(await drawn(page))) await sleep(10);
  loads.push(Date.now() - t);
  await page.close();
}
console.log(`page load to both charts drawn: median ${pick(loads, 0.5)} ms, max ${Math.max(...loads)} ms (5 loads)`);

const page = await browser.newPage({ viewport: { width: 1200, height: 1300 } });
await page.goto(`${origin}/`);
while (!(await drawn(page))) await sleep(10);
// Each cell of the dollar price as it changes on the page, with the time.
await page.evaluate(() => {
  window.seen = [];
  new MutationObserver(() => {
    for (const tr of document.querySelectorAll('#markets tbody tr'))
      window.seen.push([Date.now(), tr.children[0].textContent, tr.children[2].textContent]);
  }).observe(document.querySelector('#markets tbody'), { childList: true, subtree: true });
});
// A quiet minute with the page open: the service's CPU with one page listening.
const quiet0 = cpuMs();
await sleep(seconds * 1000);
const withPage = cpuMs() - quiet0;

const served = new Map(); // "market|last" -> first time the service served it
for (const end = Date.now() + seconds * 1000; Date.now() < end; await sleep(5)) {
  const doc = JSON.parse(await (await fetch(`${origin}/bitcoin/bitcurrent`)).text()).btc;
  const now = Date.now();
  for (const [name, m] of Object.entries(doc)) {
    const key = `${name}|${Number(Number(m.now.last).toFixed(4))}`;
    if (!served.has(key)) served.set(key, now);
  }
}
const seen = await page.evaluate(() => window.seen);
const shown = new Map();
for (const [t, name, last] of seen) if (!shown.has(`${name}|${last}`)) shown.set(`${name}|${last}`, t);
const latencies = [];
for (const [key, t] of served) if (shown.has(key)) latencies.push(Math.max(0, shown.get(key) - t));
console.log(`a served change to the page: p50 ${pick(latencies, 0.5)} ms, p99 ${pick(latencies, 0.99)} ms, max ${Math.max(...latencies)} ms (${latencies.length} changes of ${served.size})`);
await page.close();
await browser.close();

// The same quiet minute without a page.
const quiet1 = cpuMs();
await sleep(seconds * 1000);
const withoutPage = cpuMs() - quiet1;
console.log(`service CPU: ${(withPage * 60 / seconds).toFixed(0)} ms/min with one page open, ${(withoutPage * 60 / seconds).toFixed(0)} ms/min without (nothing else asking)`);
