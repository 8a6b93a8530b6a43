// The page's alert rules in Debian's chromium, against the service polling
// and streaming stand-in exchanges (Kraken and Bitfinex): opened with the
// owner's key (the address `tikvora-quoted --page` prints), a spread rule is
// made from the spread chart's line and is listed; when the stand-in spread
// crosses the line the rule shows as firing within 2 s and its onset is
// marked on the chart. A rule made with the form keeps a name with markup in
// it as text. A hand edit of the rules file after the page read it: the
// page's change is refused, the edit kept byte for byte, and the page says
// to reload; a rule deleted. A narrow window needs no sideways scrolling.
// Without the key: the rules read-only, and no push address in
// the page's text or in anything it was sent.
//   node check-rules.mjs TIKVORA_QUOTED STANDIN_STREAMS ARTIFACTS_DIR
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { checks, launchChromium, sleep, startService } from './harness.mjs';

const [service, standinStreams, artifacts] = process.argv.slice(2);
mkdirSync(artifacts, { recursive: true });
const data = join(dirname(fileURLToPath(import.meta.url)), '..', 'data');
const recorded = (name) => JSON.parse(readFileSync(join(data, 'recorded-tickers', `${name}.json`)))[0].httpResponse;
const home = mkdtempSync(join(tmpdir(), 'tikvora-rules-'));
const env = { XDG_CONFIG_HOME: join(home, 'config') };
const rulesFile = join(home, 'config', 'tikvora', 'rules.toml');
const { check, failures } = checks();
const until = async (test, ms) => {
  for (const end = Date.now() + ms; Date.now() < end; await sleep(50)) if (await test()) return true;
  return false;
};

// The stand-ins: both markets at one price, so that their spread is about 0.
const prices = { Kraken: 73000, Bitfinex: 73000 };
const rest = createServer((request, response) => {
  const kraken = recorded('kraken');
  Object.values(kraken.result)[0].c[0] = String(prices.Kraken);
  const bitfinex = recorded('bitfinex');
  bitfinex[6] = prices.Bitfinex;
  const body = { '/0/public/Ticker?pair=XBTUSD': kraken, '/v2/ticker/tBTCUSD': bitfinex }[request.url];
  response.writeHead(body ? 200 : 404, { 'Content-Type': 'application/json' });
  response.end(JSON.stringify(body || { error: 'unknown path' }));
});
await new Promise((resolve) => rest.listen(0, '127.0.0.1', resolve));
const streams = spawn(standinStreams, [join(data, 'stream-messages'), ...Object.entries(prices).map(([n, p]) => `${n}=${p}`)]);
const streamUrls = [];
for await (const line of createInterface({ input: streams.stdout })) {
  if (line === 'ready') break;
  const [name, url] = line.split(' ');
  streamUrls.push('--stream-url', `${name.toLowerCase()}=${url}`);
}
const setPrice = (name, price) => {
  prices[name] = price;
  streams.stdin.write(`${name} ${price}\n`);
};

const standIn = `http://127.0.0.1:${rest.address().port}`;
const { quoted, origin } = await startService(service, ['--state-dir', join(home, 'state'), '--interval', '2',
  '--exchanges', 'Kraken,Bitfinex', '--fx-url', '', '--rate', '7.2', '--no-notifications', ...streamUrls,
  '--base-url', `kraken=${standIn}`, '--base-url', `bitfinex=${standIn}`], env);
const port = new URL(origin).port;

const browser = await launchChromium();
try {
  // The address with a one-time code, as the owner gets it: never the key.
  const printed = spawnSync(service, ['--page', '--listen', `127.0.0.1:${port}`], { env: { ...process.env, ...env } });
  const withKey = printed.stdout.toString().trim();
  const key = readFileSync(join(home, 'config', 'tikvora', 'owner-key'), 'utf8').trim();
  check(new RegExp(`^${origin}/#code=[A-Za-z0-9_-]{43}$`).test(withKey) && !withKey.includes(key),
        `--page prints the page's address with a one-time code, not the key (${withKey})`);

  const owner = await browser.newPage({ viewport: { width: 1200, height: 1600 } });
  const errors = [];
  owner.on('pageerror', (e) => errors.push(String(e)));
  owner.on('console', (m) => { if (m.type() === 'error' && !m.text().includes('409')) errors.push(m.text()); });
  await owner.goto(withKey);
  check(await until(async () => (await owner.textContent('#rules-note')).startsWith('规则保存在'), 5000),
        'with the key the page reads the rules');
  check(!owner.url().includes('code='), `the code is taken out of the address bar (${owner.url()})`);
  await owner.waitForFunction(() => document.querySelectorAll('#markets tbody tr').length === 2, null, { timeout: 20000 });

  // A spread rule from the chart's line.
  await owner.selectOption('#spread-a', 'Kraken');
  await owner.selectOption('#spread-b', 'Bitfinex');
  await owner.fill('#spread-line', '100');
  await owner.click('#spread-rule');
  const name = 'Kraken 高于 Bitfinex 100 元';
  const row = `#rules tr[data-rule="${name}"]`;
  const stateOf = () => owner.$eval(row, (tr) => tr.children[1].textContent).catch(() => '');
  check(await until(async () => (await stateOf()) === '未触发', 5000), `the chart's line made the rule "${name}", not firing`);
  check(readFileSync(rulesFile, 'utf8').includes('spread = ["Kraken", "Bitfinex"]\nabove_yuan = 100\n'),
        'the rule is in the rules file');
  await sleep(500); // the service's alert event for the change has come
  check(await owner.textContent('#rules-note') === `已新建规则“${name}”。`,
        `the page says what it did, not that another changed the file (${await owner.textContent('#rules-note')})`);

  // The stand-in spread crosses the line: 100 dollars, about 720 yuan.
  const crossed = Date.now();
  setPrice('Kraken', 73100);
  const firing = await until(async () => (await stateOf()).startsWith('正在提醒'), 2000);
  check(firing, `the rule shows as firing within 2 s of the crossing (${Date.now() - crossed} ms)`);
  check(await until(() => owner.$$eval('#spread-chart .onset', (marks) => marks.length > 0), 2000),
        'its onset is marked on the spread chart');
  check(await until(async () => (await owner.textContent('#alert-log')).includes(name), 2000), 'and listed in the recent alerts');

  // A bounds rule with the form, its name with markup in it, pushed to a topic.
  const markup = '<img src=x onerror="window.__injected=1">';
  const topic = 'https://ntfy.sh/tikvora-secret-topic';
  await owner.click('#rule-new');
  await owner.fill('#rule-name', markup);
  await owner.selectOption('#rule-kind', 'bounds');
  await owner.selectOption('#rule-market', 'Bitfinex');
  await owner.fill('#rule-above-yuan', '1000000');
  await owner.fill('#rule-push', topic);
  await owner.keyboard.press('Enter'); // submits the form
  const markupRow = `#rules tr[data-rule="${markup.replace(/"/g, '\\"')}"]`;
  check(await until(() => owner.$(markupRow).then((r) => r !== null), 3000), 'a rule made with the form is listed');
  check(await owner.$eval(markupRow, (tr) => tr.children[0].textContent) === markup
        && await owner.$$eval('#rules img', (i) => i.length) === 0
        && await owner.evaluate(() => window.__injected === undefined), 'a name with markup is kept and shown as text');
  // Changed with the form.
  await owner.click(`${markupRow} button:text("修改")`);
  check(await owner.inputValue('#rule-above-yuan') === '1000000' && await owner.inputValue('#rule-push') === topic,
        'the form shows the rule to change');
  await owner.fill('#rule-above-yuan', '900000');
  await owner.click('#rule-form button[type=submit]');
  check(await until(() => readFileSync(rulesFile, 'utf8').includes('above_yuan = 900000'), 3000), 'the change is written');

  await owner.screenshot({ path: join(artifacts, 'page-rules.png'), fullPage: true });

  // The address again (from the browser's history, say): its code is spent, the page is read-only.
  const again = await browser.newPage({ viewport: { width: 1200, height: 900 } });
  await again.goto(withKey);
  check(await until(async () => (await again.textContent('#rules-note')).includes('已用过或已过期'), 5000),
        'an address whose code was used gives no key');
  await again.close();

  // Without the key: read-only, and no push address anywhere.
  const reader = await browser.newPage({ viewport: { width: 1200, height: 1300 } });
  const sent = [];
  reader.on('response', async (r) => { try { sent.push(await r.text()); } catch { /* an event stream */ } });
  const asked = [];
  reader.on('request', (r) => asked.push(r.url()));
  await reader.goto(`${origin}/`);
  check(await until(() => reader.$(row).then((r) => r !== null), 5000), 'without the key the rules are listed');
  check(!(await reader.isVisible('#rule-new')) && !(await reader.isVisible('#spread-rule'))
        && await reader.$$eval('#rules button', (b) => b.length) === 0, 'without the key nothing can be changed');
  check((await reader.textContent('#rules-note')).startsWith('只读'), 'the page says the rules are read-only');
  await sleep(500);
  check(!(await reader.evaluate(() => document.body.innerText)).includes('secret-topic')
        && !sent.some((t) => t.includes('secret-topic')), 'no push address in the page or in anything it was sent');
  check(!asked.some((u) => new URL(u).pathname === '/rules'), 'it asks nothing of /rules');

  // A hand edit after the owner's page read the rules: its change is refused.
  const handEdited = `${readFileSync(rulesFile, 'utf8')}\n# by hand\n[[rule]]\nname = "edited by hand"\nmarket = "Kraken"\nbelow_yuan = 1\n`;
  writeFileSync(rulesFile, handEdited);
  check(await until(async () => (await owner.textContent('#rules-note')).includes('规则文件已在别处修改'), 3000),
        'the page notices the hand edit by itself');
  await owner.click(`${markupRow} button:text("删除")`);
  check(await until(async () => (await owner.textContent('#rules-note')).includes('重新载入'), 3000),
        `the page says to reload (${await owner.textContent('#rules-note')})`);
  check(readFileSync(rulesFile, 'utf8') === handEdited, 'the hand edit is kept byte for byte');
  await owner.click('#rules-reload');
  check(await until(() => owner.$('#rules tr[data-rule="edited by hand"] button').then((b) => b !== null), 3000),
        'after reloading the page has the hand edit');
  await owner.click('#rules tr[data-rule="edited by hand"] button:text("删除")');
  const deleting = Date.now();
  const rowGone = await until(async () => (await owner.$('#rules tr[data-rule="edited by hand"]')) === null, 10000);
  check(rowGone && !readFileSync(rulesFile, 'utf8').includes('name = "edited by hand"'), 'a rule is deleted');
  check(readFileSync(`${rulesFile}.bak`, 'utf8').includes('name = "edited by hand"'), 'the file before is kept as rules.toml.bak');

  // A narrow window, the form open: nothing needs sideways scrolling.
  await owner.setViewportSize({ width: 380, height: 900 });
  await owner.click('#rule-new');
  await owner.selectOption('#rule-kind', 'move');
  await sleep(300);
  const overflow = await owner.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
  check(overflow <= 0, `the rules and the form fit a narrow window (${overflow} px over)`);
  await owner.screenshot({ path: join(artifacts, 'page-rules-narrow.png'), fullPage: true });
  check(errors.length === 0, `no error in the page${errors.length ? ': ' + errors.join(' | ') : ''}`);
} catch (e) {
  check(false, String(e.stack || e));
} finally {
  await browser.close();
  quoted.kill();
  streams.kill();
  rest.close();
  rmSync(home, { recursive: true, force: true });
}
console.log(failures.length ? `${failures.length} checks failed` : `screenshot in ${artifacts}`);
process.exit(failures.length ? 1 : 0);
