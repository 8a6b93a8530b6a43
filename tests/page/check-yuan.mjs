// The page's yuan figures against the window's, in Debian's chromium: the
// service polls stand-in exchanges whose dollar prices sit where rounding the
// unrounded price times the rate once gives another yuan than the window
// (which rounds the document's four-decimal figure times the rate as
// written, twice). Each market's yuan cell on the page and the spread between
// two of them must be the window's, read from the same document by the
// window's own reader (windowcells).
//   node check-yuan.mjs TIKVORA_QUOTED WINDOWCELLS
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { checks, launchChromium, sleep, startService } from './harness.mjs';

const [service, windowCells] = process.argv.slice(2);
const recorded = (name) => JSON.parse(readFileSync(
  join(dirname(fileURLToPath(import.meta.url)), '..', 'data', 'recorded-tickers', `${name}.json`)))[0].httpResponse;
const state = mkdtempSync(join(tmpdir(), 'tikvora-yuan-'));
const { check, failures } = checks();

// Prices found where the two ways part, up or down, at this rate.
const rate = 7.1932;
const prices = { Coinbase: 73020.4220582, Kraken: 73347.8146339, Bitstamp: 73156.9398849, Bitfinex: 73142.0647489 };
// What the page did before: the unrounded price times the rate, rounded once (halves to even).
const roundedOnce = (dollars) => {
  const x = dollars * rate;
  const f = Math.floor(x);
  return x - f > 0.5 || (x - f === 0.5 && f % 2 === 1) ? f + 1 : f;
};

// The stand-in exchanges: recorded answers with these prices, dated now.
const stand = createServer((request, response) => {
  const nowMs = Date.now();
  const coinbase = { ...recorded('coinbaseexchange'), price: String(prices.Coinbase), time: new Date(nowMs).toISOString() };
  const kraken = recorded('kraken');
  const k = Object.values(kraken.result)[0];
  k.c[0] = String(prices.Kraken);
  const bitfinex = recorded('bitfinex');
  bitfinex[6] = prices.Bitfinex;
  const answers = {
    '/products/BTC-USD/ticker': coinbase,
    '/products/BTC-USD/stats': { open: '72144.01', high: '73650.00', low: '68610.50', last: '73367.8', volume: '1207.5' },
    '/api/v2/ticker/btcusd/': { ...recorded('bitstamp'), last: String(prices.Bitstamp), timestamp: String(Math.floor(nowMs / 1000)) },
    '/0/public/Ticker?pair=XBTUSD': kraken,
    '/v2/ticker/tBTCUSD': bitfinex,
  };
  const body = answers[request.url];
  response.writeHead(body ? 200 : 404, { 'Content-Type': 'application/json' });
  response.end(JSON.stringify(body || { error: 'unknown path' }));
});
await new Promise((resolve) => stand.listen(0, '127.0.0.1', resolve));
const standIn = `http://127.0.0.1:${stand.address().port}`;

const { quoted, origin } = await startService(service, ['--state-dir', state, '--no-streams', '--interval', '2',
  '--exchanges', Object.keys(prices).join(','), '--fx-url', '', '--rate', String(rate),
  ...Object.keys(prices).flatMap((name) => ['--base-url', `${name.toLowerCase()}=${standIn}`])]);

const browser = await launchChromium();
try {
  // The document with every market, as the window reads it.
  let document = null;
  for (const end = Date.now() + 20000; Date.now() < end && !document; await sleep(200)) {
    const answer = await fetch(`${origin}/bitcoin/bitcurrent`);
    const text = await answer.text();
    if (answer.ok && Object.keys(JSON.parse(text).btc).length === Object.keys(prices).length) document = text;
  }
  check(document !== null, 'the service serves every stand-in market');
  const read = spawnSync(windowCells, { input: document || '' });
  const window = JSON.parse(read.stdout.toString() || '{}');
  console.log(`     the window shows ${JSON.stringify(window)}`);

  const page = await browser.newPage({ viewport: { width: 1200, height: 1300 } });
  await page.goto(`${origin}/`);
  await page.waitForFunction((n) => [...document.querySelectorAll('#markets tbody tr')]
    .filter((tr) => tr.children[1].textContent !== '').length === n, Object.keys(prices).length, { timeout: 10000 });
  const shown = Object.fromEntries(await page.$$eval('#markets tbody tr',
    (trs) => trs.map((tr) => [tr.children[0].textContent, tr.children[1].textContent])));
  for (const [name, dollars] of Object.entries(prices)) {
    check(String(roundedOnce(dollars)) !== window[name],
          `${name}: at ${dollars} dollars one rounding gives ${roundedOnce(dollars)}, the window ${window[name]}`);
    check(shown[name] === window[name], `${name}: the page shows ${shown[name]} yuan, as the window`);
  }

  // The spread of two markets whose roundings part in opposite ways.
  await page.selectOption('#spread-a', 'Coinbase');
  await page.selectOption('#spread-b', 'Kraken');
  const spread = Number(window.Coinbase) - Number(window.Kraken);
  let note = '';
  for (const end = Date.now() + 8000; Date.now() < end && !note.startsWith('Coinbase 减 Kraken'); await sleep(100))
    note = await page.textContent('#spread-note');
  check(note.includes(`最近 ${spread} 元`), `the spread is the window's: ${spread} yuan (${note})`);
  // Live prices: no word of the demo's.
  check(await page.isHidden('#demo-note'), 'the live page says nothing of simulated prices');
} catch (e) {
  check(false, String(e.stack || e));
} finally {
  await browser.close();
  quoted.kill();
  stand.close();
  rmSync(state, { recursive: true, force: true });
}
console.log(failures.length ? `${failures.length} checks failed` : 'the page\'s yuan are the window\'s');
process.exit(failures.length ? 1 : 0);
