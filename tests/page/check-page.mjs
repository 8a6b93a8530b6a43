// The service's page in a real browser: Debian's chromium, driven by
// playwright-core, against the service in demo mode. The table lists every
// market of the document with its prices; both charts draw; a change in the
// service reaches the page without a reload; the range is chosen
// with the keyboard; the spread's line says how often it was exceeded; it
// says the demo's prices are simulated and pushed to no one; a
// narrow window needs no sideways scrolling; no console error, and no
// request leaves the service's origin. A screenshot is kept.
//   node check-page.mjs TIKVORA_QUOTED ARTIFACTS_DIR
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { checks, launchChromium, sleep, startService } from './harness.mjs';

const [service, artifacts] = process.argv.slice(2);
mkdirSync(artifacts, { recursive: true });
const state = mkdtempSync(join(tmpdir(), 'tikvora-page-'));
const { check, failures } = checks();

// The service, stepping its markets every 2 s.
const { quoted, origin } = await startService(service, ['--demo', '--interval', '2', '--state-dir', state]);
const documentNow = async () => JSON.parse(await (await fetch(`${origin}/bitcoin/bitcurrent`)).text()).btc;

const browser = await launchChromium();
try {
  const page = await browser.newPage({ viewport: { width: 1200, height: 1300 } });
  const errors = [];
  const offsite = [];
  let navigations = 0;
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('request', (r) => { if (!r.url().startsWith(`${origin}/`)) offsite.push(r.url()); });
  page.on('framenavigated', (f) => { if (f === page.mainFrame()) ++navigations; });

  const started = Date.now();
  await page.goto(`${origin}/`);
  const markets = Object.keys(await documentNow());
  await page.waitForFunction((n) => document.querySelectorAll('#markets tbody tr').length === n, markets.length,
                             { timeout: 10000 });
  // A canvas drawn in more than one colour is a chart, not a blank.
  const drawn = (id) => page.evaluate((id) => {
    const canvas = document.querySelector(`#${id} canvas`);
    if (!canvas || !canvas.width) return false;
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    const colours = new Set();
    for (let i = 0; i < data.length; i += 4 * 97) colours.add(data.slice(i, i + 4).join());
    return colours.size > 2;
  }, id);
  const until = async (test, ms) => { for (const end = Date.now() + ms; Date.now() < end; await sleep(50)) if (await test()) return true; return false; };
  check(await until(async () => (await drawn('price-chart')) && (await drawn('spread-chart')), 15000),
        'both charts draw');
  console.log(`     page load to both charts: ${Date.now() - started} ms`);

  const rows = await page.$$eval('#markets tbody tr', (trs) => trs.map((tr) => [...tr.children].map((c) => c.textContent)));
  check(rows.map((r) => r[0]).sort().join() === [...markets].sort().join(), `the table lists the markets: ${rows.map((r) => r[0]).join(', ')}`);
  check(rows.every((r) => /^\d+$/.test(r[1]) && /^\d+(\.\d+)?$/.test(r[2])), 'each row has its yuan and dollar prices');
  check(rows.some((r) => r[3] !== '—') && rows.every((r) => r[3] === '—' || Number(r[3]) < Number(r[4])),
        `the dollar markets show their best bid below their best ask: ${rows.map((r) => `${r[0]} ${r[3]}/${r[4]}`).join(', ')}`);

  // The demo's prices are simulated, and its alerts reach no receiver: the page says so.
  check(await until(async () => (await page.isVisible('#demo-note'))
                    && (await page.textContent('#demo-note')) === '演示模式：模拟行情，不向接收方推送。', 5000),
        'the page says the demo is simulated and pushes nothing');

  // A change in the service shows on the page without a reload (the time it took is said, not bounded:
  // a busy machine is no fault of the page's).
  const before = await documentNow();
  let changedAt = 0;
  let changed = null;
  for (const end = Date.now() + 6000; Date.now() < end && !changed; await sleep(20)) {
    const now = await documentNow();
    const name = markets.find((n) => now[n].now.last !== before[n].now.last);
    if (name) { changedAt = Date.now(); changed = [name, String(now[name].now.last)]; }
  }
  check(changed !== null, 'the service changed its prices');
  if (changed) {
    const shown = await until(() => page.$$eval('#markets tbody tr', (trs, [name, last]) =>
      trs.some((tr) => tr.children[0].textContent === name && tr.children[2].textContent === last), changed), 20000);
    check(shown, `a change reaches the page without a reload (${Date.now() - changedAt} ms)`);
  }
  check(navigations === 1, 'the page was never reloaded');

  // The range with the keyboard: focus the first choice, the arrow to the next.
  const asked = page.waitForRequest((r) => r.url().includes('range=24h'), { timeout: 5000 }).then(() => true, () => false);
  await page.focus('input[name=range][value="1h"]');
  await page.keyboard.press('ArrowRight');
  check(await asked, 'the range is chosen with the keyboard (24 hours asked for)');
  check(await until(() => drawn('price-chart'), 5000), 'the chart draws for 24 hours');

  await page.fill('#spread-line', '-1000000');
  check(await until(async () => (await page.textContent('#spread-note')).includes('高于 -1000000 元的时间约占 100%'), 3000),
        'the spread line says how often the spread was above it');

  await page.screenshot({ path: join(artifacts, 'page.png'), fullPage: true });

  await page.setViewportSize({ width: 380, height: 900 });
  await sleep(300);
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
  check(overflow <= 0, `a narrow window needs no sideways scrolling (${overflow} px over)`);
  await page.screenshot({ path: join(artifacts, 'page-narrow.png'), fullPage: true });

  check(errors.length === 0, `no console error${errors.length ? ': ' + errors.join(' | ') : ''}`);
  check(offsite.length === 0, `no request leaves the service's origin${offsite.length ? ': ' + offsite.join(' ') : ''}`);
  const headers = (await fetch(`${origin}/`)).headers;
  check((headers.get('content-security-policy') || '').startsWith("default-src 'self'"), 'the page has a strict CSP');
} catch (e) {
  check(false, String(e.stack || e));
} finally {
  await browser.close();
  quoted.kill();
  rmSync(state, { recursive: true, force: true });
}
console.log(failures.length ? `${failures.length} checks failed` : `screenshots in ${artifacts}`);
process.exit(failures.length ? 1 : 0);
