// What the page says when something keeps the rules from working, in
// Debian's chromium. Against the service in live mode with no exchange
// answering (nothing beyond loopback): the top line says no market is fresh,
// not that it updates; a rules file with a mistake is said, line and reason,
// above the rules, the receivers and the fees, and the page's changes are
// refused with it (the file kept byte for byte), never shown as no
// receivers; mended by hand and read again, its rule says "无法判断" on the
// page and in /alerts, and an --alert-url naming no receiver is said on
// standard error, in /alerts and on the page; without the key, the page says
// the mistake by its line and the service's words; a rule's push to no
// receiver is said on its row, in /alerts and on standard error, the rule
// watched. Against the service in demo mode: a fee typed "0,4" is saved as
// 0.4 (over a file others could read, made the user's alone and said so),
// one typed "1,000" is refused in
// words; the rule form says what a rule lacks and asks the service for a
// preview only once it lacks nothing. Screenshots are kept.
//   node check-mistakes.mjs TIKVORA_QUOTED ARTIFACTS_DIR
import { spawnSync } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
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
// A file's text, '' while it is not there (the demo's rules file until the page first saves).
const textOf = (file) => { try { return readFileSync(file, 'utf8'); } catch { return ''; } };
const homes = [];
// A home of its own for each service: its rules file, key and state there.
function home(rules) {
  const dir = mkdtempSync(join(tmpdir(), 'tikvora-mistakes-'));
  homes.push(dir);
  mkdirSync(join(dir, 'config', 'tikvora'), { recursive: true });
  if (rules != null) writeFileSync(join(dir, 'config', 'tikvora', 'rules.toml'), rules);
  const env = { HOME: dir, XDG_CONFIG_HOME: join(dir, 'config'), XDG_STATE_HOME: join(dir, 'state'), XDG_RUNTIME_DIR: dir };
  return { dir, env, rulesFile: join(dir, 'config', 'tikvora', 'rules.toml') };
}
// The owner's address (with a one-time code), as `tikvora-quoted --page` prints it.
const ownerAddress = (env, origin) => spawnSync(service, ['--page', '--listen', `127.0.0.1:${new URL(origin).port}`],
  { env: { ...process.env, ...env } }).stdout.toString().trim();

// A receiver and a fee, and on line 8 a rule with no bound.
const broken = `[receiver.phone]
kind = "ntfy"
url = "http://127.0.0.1:9/topic"

[fees]
Kraken = 0.26

[[rule]]
name = "Kraken 高价"
market = "Kraken"
hold_for = "1m"
`;
const live = home(broken);
const { quoted, origin, said: startSaid } = await startService(service, ['--state-dir', join(live.dir, 'state'), '--exchanges', 'Kraken,Bitfinex',
  '--base-url', 'kraken=http://127.0.0.1:9', '--base-url', 'bitfinex=http://127.0.0.1:9',
  '--stream-url', 'kraken=ws://127.0.0.1:9/', '--stream-url', 'bitfinex=ws://127.0.0.1:9/',
  '--fx-url', '', '--rate', '7.2', '--no-notifications', '--alert-url', 'tablet'], live.env);
let liveSaid = startSaid;
quoted.stderr.on('data', (chunk) => { liveSaid += chunk; });
const demo = home(null);
demo.rulesFile = join(demo.dir, 'state', 'rules-demo.toml'); // the demo keeps rules of its own
const demoService = await startService(service, ['--demo', '--interval', '2', '--state-dir', join(demo.dir, 'state'),
  '--no-notifications'], demo.env);

const browser = await launchChromium();
try {
  const page = await browser.newPage({ viewport: { width: 1200, height: 1500 } });
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  const text = (selector) => page.textContent(selector);
  await page.goto(ownerAddress(live.env, origin));

  check(await until(async () => (await text('#connection')).startsWith('暂无新鲜行情'), 5000)
        && !(await text('#connection')).includes('实时更新中'),
  `with no market fresh the top line says so (${await text('#connection')})`);

  const banner = '规则文件第 8 行有错误：rule "Kraken 高价": a market rule has bounds';
  check(await until(async () => (await page.isVisible('#rules-error')) && (await text('#rules-error')).startsWith(banner), 5000)
        && (await text('#rules-error')).includes(`请手工修正 ${live.rulesFile}`),
  `the mistake is said above the rules, its line and reason (${await text('#rules-error')})`);
  check(await page.isVisible('#receivers-mistake') && (await text('#receivers-mistake')).startsWith(banner)
        && (await text('#receivers-mistake')).includes('不知道文件里有哪些接收方')
        && !(await text('#receivers tbody')).includes('还没有接收方'),
  `above the receivers too, never "no receivers" (${await text('#receivers-mistake')} | ${await text('#receivers tbody')})`);
  check(await page.isVisible('#fees-mistake') && (await text('#fees-mistake')).includes('不知道文件里的手续费')
        && await page.isDisabled('#fees-save') && await page.isDisabled('#receiver-name'),
  'and above the fees; neither fees nor receivers can be sent');
  await page.screenshot({ path: join(artifacts, 'page-mistake.png'), fullPage: true });

  // Without the key the mistake is said by its line and the service's words: the parser's may quote the file.
  const anyone = await browser.newPage({ viewport: { width: 1200, height: 1500 } });
  anyone.on('pageerror', (e) => errors.push(String(e)));
  await anyone.goto(origin);
  const plain = '规则文件第 8 行有错误：第 1 条规则写得不对。服务还没有读好的规则，不会提醒。';
  check(await until(async () => (await anyone.isVisible('#rules-error')) && (await anyone.textContent('#rules-error')) === plain, 5000),
        `without the key, its line and the service's words alone (${await anyone.textContent('#rules-error')})`);
  await anyone.close();

  // A rule saved with the form: refused with the mistake, the file as it was.
  await page.click('#rule-new');
  check((await text('#rule-preview')).startsWith('还不能估算：还没有可选的交易市场'),
        `the form says no market can be chosen yet (${await text('#rule-preview')})`);
  await page.fill('#rule-name', 'another');
  await page.click('#rule-form button[type=submit]');
  check((await text('#rules-note')).startsWith(`没有保存：${banner}`),
        `with the mistake's line and reason (${await text('#rules-note')})`);
  await page.click('#rule-cancel');
  check(readFileSync(live.rulesFile, 'utf8') === broken, 'the file is kept byte for byte');

  // Mended by hand, then read again.
  writeFileSync(live.rulesFile, broken.replace('hold_for = "1m"', 'above_yuan = 1'));
  check(await until(async () => (await text('#rules-error')).includes('文件已修正：请按“重新载入规则”'), 5000),
        `the page sees the mend and asks to read the file again (${await text('#rules-error')})`);
  await page.click('#rules-reload');
  check(await until(async () => !(await page.isVisible('#rules-error')) && !(await page.isVisible('#receivers-mistake'))
                    && (await page.$('#receivers tr[data-receiver="phone"]')) !== null, 5000),
  'read again: no mistake said, the receiver listed');
  const stateOf = () => page.$eval('#rules tr[data-rule="Kraken 高价"]', (tr) => tr.children[1].textContent).catch(() => '');
  check(await until(async () => (await stateOf()).startsWith('无法判断'), 5000),
        `with no fresh market the rule says "无法判断" (${await stateOf()})`);
  const alerts = await (await fetch(`${origin}/alerts`)).json();
  check(alerts.rules.length === 1 && alerts.rules[0].state === 'unknown',
        `/alerts says it cannot tell (${JSON.stringify(alerts.rules)})`);
  // Said to all, named to the owner alone: a name typed there may be a topic.
  const ownersKey = readFileSync(join(live.dir, 'config', 'tikvora', 'owner-key'), 'utf8').trim();
  const ownersAlerts = async () => (await fetch(`${origin}/alerts`, { headers: { Authorization: `Bearer ${ownersKey}` } })).json();
  const owners = await ownersAlerts();
  check(alerts.alertUrl && alerts.alertUrl.error && !JSON.stringify(alerts).includes('tablet')
        && owners.alertUrl.receiver === 'tablet' && /names no receiver "tablet"/.test(owners.alertUrl.error),
        `/alerts says --alert-url names no receiver, by its name to the owner (${JSON.stringify(alerts.alertUrl)} | ${JSON.stringify(owners.alertUrl)})`);
  check(/--alert-url \(or TIKVORA_ALERT_URL\) names no receiver "tablet"/.test(liveSaid),
        `standard error says so at the start (${liveSaid})`);
  check(await page.isVisible('#alert-url-error') && (await text('#alert-url-error')).includes('接收方“tablet”')
        && (await text('#alert-url-error')).includes('提醒不会推送到手机'),
  `and the page (${await text('#alert-url-error')})`);
  await page.screenshot({ path: join(artifacts, 'page-no-fresh-market.png'), fullPage: true });

  // A rule's push to no receiver is that rule's mistake, not the file's: the rule is still watched
  // and says it on its row, in /alerts and on standard error; the receivers have no mistake.
  const pushing = broken.replace('hold_for = "1m"', 'above_yuan = 1\npush = "tablet"');
  writeFileSync(live.rulesFile, pushing);
  const ruleText = () => page.$eval('#rules tr[data-rule="Kraken 高价"]', (tr) => tr.children[2].textContent).catch(() => '');
  check(await until(async () => (await ruleText()).includes('推送有误：规则文件里没有接收方“tablet”'), 5000)
        && (await stateOf()).startsWith('无法判断') && !(await page.isVisible('#rules-error'))
        && !(await page.isVisible('#receivers-mistake'))
        && (await page.$('#receivers tr[data-receiver="phone"]')) !== null,
  `a push to no receiver is said on its rule's row, the rule watched (${await ruleText()} | ${await stateOf()})`);
  const pushAlerts = await (await fetch(`${origin}/alerts`)).json();
  const ownersPush = await ownersAlerts();
  check(pushAlerts.file.error === null && pushAlerts.rules.length === 1 && pushAlerts.rules[0].pushMissing === 1
        && !JSON.stringify(pushAlerts.rules).includes('tablet')
        && JSON.stringify(ownersPush.rules[0].missingReceivers) === '["tablet"]'
        && /push names no receiver "tablet"/.test(ownersPush.rules[0].pushError),
  `and in /alerts with the rule, by its name to the owner (${JSON.stringify(pushAlerts.rules)} | ${JSON.stringify(ownersPush.rules)})`);
  check(await until(async () => /rule "Kraken 高价": push names no receiver "tablet".*the rule is still watched/.test(liveSaid), 3000),
        'and on standard error');
  await page.screenshot({ path: join(artifacts, 'page-mistake-after-read.png'), fullPage: true });

  // The demo's markets: fees with a decimal comma, and the rule form.
  const owner = await browser.newPage({ viewport: { width: 1200, height: 1500 } });
  owner.on('pageerror', (e) => errors.push(String(e)));
  owner.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  const previews = [];
  const previewKeys = [];
  owner.on('request', (r) => {
    if (new URL(r.url()).pathname !== '/rules/preview') return;
    previews.push(r.postData());
    previewKeys.push(r.headers().authorization ?? '');
  });
  await owner.goto(ownerAddress(demo.env, demoService.origin));
  check(await until(async () => (await owner.textContent('#connection')) === '实时更新中', 10000),
        'with fresh markets the top line says it updates');
  await owner.waitForFunction(() => document.querySelectorAll('#fees-fields input').length > 1, null, { timeout: 10000 });
  const [first, second] = await owner.$$eval('#fees-fields input', (inputs) => inputs.map((i) => i.dataset.market));
  const feesNote = () => owner.textContent('#fees-note');
  // The second time over a file others may read (a hand-made one): made the user's alone, and said.
  const tightened = `已保存手续费。规则文件 ${demo.rulesFile} 原先其他账户也能读取，现在只有你能读写。`;
  for (const [typed, written, open] of [['0,4', 0.4, false], ['0.26', 0.26, true]]) {
    if (open) chmodSync(demo.rulesFile, 0o644);
    await owner.fill('#fees-fields input >> nth=0', typed);
    await owner.click('#fees-save');
    check(await until(async () => textOf(demo.rulesFile).includes(`[fees]\n"${first}" = ${written}\n`)
                      && (await feesNote()) === (open ? tightened : '已保存手续费。'), 3000)
          && (statSync(demo.rulesFile).mode & 0o777) === 0o600,
    `a fee typed "${typed}" is saved as ${written} (${await feesNote()})`);
  }
  const saved = textOf(demo.rulesFile);
  await owner.fill('#fees-fields input >> nth=1', '1,000');
  await owner.click('#fees-save');
  check(await until(async () => (await feesNote()).startsWith(`没有保存：${second} 的手续费应是`), 2000)
        && (await feesNote()).includes('“1,000”不是') && textOf(demo.rulesFile) === saved,
  `a fee that may be a thousand is refused in words, nothing written (${await feesNote()})`);
  await owner.fill('#fees-fields input >> nth=1', '');

  await owner.click('#rule-new');
  await owner.selectOption('#rule-kind', 'bounds');
  const says = () => owner.textContent('#rule-preview');
  await owner.type('#rule-name', 'typed key by key', { delay: 30 });
  await sleep(1000); // longer than the form waits before it asks
  check((await says()).startsWith('还不能估算：请至少填写一个价格界限：“高于（人民币）”')
        && previews.length === 0, `a rule lacking its bound is said in words, the service not asked (${await says()}; ${previews.length} asked)`);
  await owner.type('#rule-above-usd', '1,5', { delay: 30 });
  check(await until(async () => /^过去 1 小时会提醒 \d+ 次/.test(await says()), 5000) && previews.length === 1
        && JSON.parse(previews[0]).rule.above_usd === 1.5,
  `once it can be judged it is asked once, "1,5" as 1.5 (${await says()}; ${previews.length} asked)`);
  check(previewKeys[0].startsWith('Bearer ') && previewKeys[0].length > 20,
        `the owner's page asks with its key, for a place of its own (${previewKeys[0] ? 'a key' : 'none'})`);
  // A preview the service gave up at its deadline (as it answers one, here at once).
  await owner.route('**/rules/preview', (route) => route.fulfill({
    status: 503, contentType: 'application/json',
    body: JSON.stringify({ error: 'the preview took too long: try a shorter range' }),
  }));
  await owner.fill('#rule-above-usd', '2');
  check(await until(async () => (await says()).startsWith('无法估算：这条规则在 1 小时的历史上要算的太多，服务已停止估算。'), 3000)
        && (await says()).includes('请选短一些的范围'),
  `a preview stopped at its deadline is said in words (${await says()})`);
  await owner.unroute('**/rules/preview');
  // Chromium logs any answer of 503 as an error of the page's: that one was asked for.
  errors.splice(0, errors.length, ...errors.filter((e) => !e.includes('status of 503')));
  await owner.fill('#rule-above-usd', 'abc');
  check(await until(async () => (await says()).startsWith('还不能估算：“高于（美元）”应是数字'), 2000),
        `a bound that is no number is said (${await says()})`);
  await owner.click('#rule-form button[type=submit]');
  check((await owner.textContent('#rules-note')).startsWith('没有保存：“高于（美元）”应是数字'),
        `and not saved (${await owner.textContent('#rules-note')})`);
  await owner.screenshot({ path: join(artifacts, 'page-form-lacking.png'), fullPage: true });
  check(errors.length === 0, `no error in the page${errors.length ? ': ' + errors.join(' | ') : ''}`);
} catch (e) {
  check(false, String(e.stack || e));
} finally {
  await browser.close();
  quoted.kill();
  demoService.quoted.kill();
  for (const dir of homes) rmSync(dir, { recursive: true, force: true });
}
if (failures.length) console.log(`tikvora-quoted said:\n${liveSaid}`);
console.log(failures.length ? `${failures.length} checks failed` : `screenshots in ${artifacts}`);
process.exit(failures.length ? 1 : 0);
