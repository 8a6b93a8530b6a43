// The answers to the alerts on the page, in Debian's chromium: the demo's
// markets with a rule that holds, pushed (--push) to a loopback receiver in
// ntfy's form, which is told to answer on the page. Opened with the owner's
// key, the firing rule has "知道了" and "静音 1 小时"; "知道了" shows it
// acknowledged from the page; "静音 1 小时" shows it snoozed until when,
// with "取消静音", which lifts it. Without the key, no button.
//   node check-answers.mjs TIKVORA_QUOTED ARTIFACTS_DIR
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { checks, launchChromium, sleep, startService } from './harness.mjs';

const [service, artifacts] = process.argv.slice(2);
mkdirSync(artifacts, { recursive: true });
const { check, failures } = checks();
const until = async (test, ms) => {
  for (const end = Date.now() + ms; Date.now() < end; await sleep(50)) if (await test()) return true;
  return false;
};

const pushed = [];
const receiver = createServer((request, response) => {
  let body = '';
  request.on('data', (chunk) => { body += chunk; });
  request.on('end', () => {
    pushed.push(body);
    response.writeHead(200, { 'Content-Type': 'application/json' });
    response.end('{}');
  });
});
await new Promise((resolve) => receiver.listen(0, '127.0.0.1', resolve));

const dir = mkdtempSync(join(tmpdir(), 'tikvora-answers-'));
mkdirSync(join(dir, 'state'), { recursive: true });
const env = { HOME: dir, XDG_CONFIG_HOME: join(dir, 'config'), XDG_STATE_HOME: join(dir, 'state'), XDG_RUNTIME_DIR: dir };
writeFileSync(join(dir, 'state', 'rules-demo.toml'), `[receiver.phone]
kind = "ntfy"
url = "http://127.0.0.1:${receiver.address().port}/topic"

[[rule]]
name = "Kraken 高于 Binance"
spread = ["Kraken", "Binance"]
above_yuan = -1000000
push = "phone"
`);
const { quoted, origin } = await startService(service, ['--demo', '--push', '--interval', '2', '--state-dir',
  join(dir, 'state'), '--no-notifications'], env);
const ownerAddress = spawnSync(service, ['--page', '--listen', `127.0.0.1:${new URL(origin).port}`],
  { env: { ...process.env, ...env } }).stdout.toString().trim();

const browser = await launchChromium();
try {
  check(await until(() => pushed.length > 0, 10000), 'the onset is pushed');
  check(pushed[0].includes('在 Tikvora 页面上确认'), `a receiver without buttons is told where to answer (${pushed[0]})`);
  const page = await browser.newPage({ viewport: { width: 1200, height: 1500 } });
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  await page.goto(ownerAddress);
  const row = 'tr[data-rule="Kraken 高于 Binance"]';
  const state = () => page.textContent(`${row} td:nth-child(2)`);
  const button = (words) => page.$(`${row} button:text-is("${words}")`);
  check(await until(async () => (await button('知道了')) && (await button('静音 1 小时')), 10000),
        'a firing rule has "知道了" and "静音 1 小时"');
  await (await button('知道了')).click();
  check(await until(async () => (await state()).includes('已确认') && (await state()).includes('来自页面'), 5000),
        `"知道了" shows it acknowledged from the page (${await state()})`);
  check(!(await button('知道了')), 'and "知道了" goes');
  check((await page.textContent('#rules-note')).includes('已确认'), `the page says what was done (${await page.textContent('#rules-note')})`);
  await (await button('静音 1 小时')).click();
  check(await until(async () => /已静音至 \d\d:\d\d/.test(await state()) && Boolean(await button('取消静音')), 5000),
        `"静音 1 小时" shows it snoozed until when, with "取消静音" (${await state()})`);
  await page.screenshot({ path: join(artifacts, 'page-answers.png'), fullPage: true });
  const log = await page.textContent('#alert-log');
  check(log.includes('已确认（来自页面）') && /静音至 [^（]+（来自页面）/.test(log),
        `the alerts' log lists what was answered (${log})`);
  await (await button('取消静音')).click();
  check(await until(async () => !(await state()).includes('已静音') && Boolean(await button('静音 1 小时')), 5000),
        `"取消静音" lifts it (${await state()})`);

  const anyone = await browser.newPage();
  await anyone.goto(origin);
  check(await until(async () => (await anyone.textContent(`${row} td:nth-child(2)`) || '').includes('已确认'), 5000),
        'without the key, the acknowledgement is shown');
  check(!(await anyone.isVisible(`${row} button:text-is("静音 1 小时")`)), 'and no button');
  check(errors.length === 0, `no error in the page${errors.length ? ': ' + errors.join(' | ') : ''}`);
} catch (e) {
  check(false, String(e.stack || e));
} finally {
  await browser.close();
  quoted.kill();
  receiver.close();
  rmSync(dir, { recursive: true, force: true });
}
console.log(failures.length ? `${failures.length} checks failed` : `screenshot in ${artifacts}`);
process.exit(failures.length ? 1 : 0);
