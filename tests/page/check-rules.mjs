// The page's alert rules in Debian's chromium, against the service polling
// and streaming stand-in exchanges (Kraken and Bitfinex): opened with the
// owner's key (the address `tikvora-quoted --page` prints), a spread rule is
// made from the spread chart's line and is listed; when the stand-in spread
// crosses the line the rule shows as firing and its onset is
// marked on the chart. A rule made with the form keeps a name with markup in
// it as text. A hand edit of the rules file after the page read it: the
// page's change is refused, the edit kept byte for byte, and the page says
// to reload; a rule deleted. A receiver added with the form (a stand-in
// DingTalk robot that checks the signature, as DingTalk does) gets the test
// the page asks for, and the page says it arrived; one with a wrong secret is
// said to be refused in the robot's words. A narrow window needs no sideways
// scrolling. Without the key: the rules read-only, and no push address,
// token or secret in the page's text or in anything it was sent.
//   node check-rules.mjs TIKVORA_QUOTED STANDIN_STREAMS ARTIFACTS_DIR
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createHmac } from 'node:crypto';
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

// A DingTalk robot as its documentation has it: a message signed with the
// robot's secret (timestamp and sign in the address) is taken, one signed
// otherwise is refused with HTTP 200 and an error code.
const robotSecret = 'SEC-tikvora-robot-secret';
const robotToken = 'tikvora-robot-token';
const robotGot = [];
const robot = createServer((request, response) => {
  let body = '';
  request.on('data', (chunk) => { body += chunk; });
  request.on('end', () => {
    const url = new URL(request.url, 'http://robot');
    const timestamp = url.searchParams.get('timestamp');
    const sign = createHmac('sha256', robotSecret).update(`${timestamp}\n${robotSecret}`).digest('base64');
    const answer = url.pathname !== '/robot/send' || url.searchParams.get('access_token') !== robotToken
      ? { errcode: 300001, errmsg: 'token is not exist' }
      : url.searchParams.get('sign') !== sign || Math.abs(Date.now() - Number(timestamp)) > 3600 * 1000
        ? { errcode: 310000, errmsg: 'sign not match, more: [https://ding-doc.dingtalk.com/doc#/serverapi2/qf2nxq]' }
        : { errcode: 0, errmsg: 'ok' };
    if (answer.errcode === 0) robotGot.push(JSON.parse(body));
    response.writeHead(200, { 'Content-Type': 'application/json' });
    response.end(JSON.stringify(answer));
  });
});
await new Promise((resolve) => robot.listen(0, '127.0.0.1', resolve));
const robotUrl = `http://127.0.0.1:${robot.address().port}/robot/send?access_token=${robotToken}`;

const standIn = `http://127.0.0.1:${rest.address().port}`;
const { quoted, origin } = await startService(service, ['--state-dir', join(home, 'state'), '--interval', '2',
  '--exchanges', 'Kraken,Bitfinex', '--fx-url', '', '--rate', '7.2', '--no-notifications', ...streamUrls,
  '--base-url', `kraken=${standIn}`, '--base-url', `bitfinex=${standIn}`], env);
const port = new URL(origin).port;
// What the service says, shown when a check fails.
let serviceSaid = '';
quoted.stderr.on('data', (chunk) => { serviceSaid += chunk; });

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
  const ownerGot = [];
  owner.on('response', async (r) => { try { ownerGot.push(await r.text()); } catch { /* an event stream */ } });
  owner.on('console', (m) => {
    // the refusals the checks ask for are said in the console too
    if (m.type() === 'error' && !/status of (409|400)/.test(m.text())) errors.push(m.text());
  });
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
  const firing = await until(async () => (await stateOf()).startsWith('正在提醒'), 20000);
  check(firing, `the rule shows as firing after the crossing (${Date.now() - crossed} ms)`);
  check(await until(() => owner.$$eval('#spread-chart .onset', (marks) => marks.length > 0), 2000),
        'its onset is marked on the spread chart');
  check(await until(async () => (await owner.textContent('#alert-log')).includes(name), 2000), 'and listed in the recent alerts');

  // Each market's fee, typed in its field; then the chart against the book:
  // about 720 yuan of last trades' spread is, net of fees, a loss of about
  // 1,700 yuan to sell on Kraken at its bid and buy on Bitfinex at its ask.
  await owner.fill('#fees-fields input[data-market="Kraken"]', '0.26');
  await owner.fill('#fees-fields input[data-market="Bitfinex"]', '150');
  await owner.click('#fees-save');
  check(await until(async () => (await owner.textContent('#fees-note')).includes('Bitfinex 的手续费应是'), 2000)
        && !readFileSync(rulesFile, 'utf8').includes('[fees]'), 'a fee of 100 % or more is refused, naming its market');
  await owner.fill('#fees-fields input[data-market="Bitfinex"]', '0.2');
  await owner.click('#fees-save');
  // The file is written before the page hears the answer: both are waited for.
  check(await until(async () => readFileSync(rulesFile, 'utf8').includes('[fees]\n"Bitfinex" = 0.2\n"Kraken" = 0.26\n')
                    && await owner.textContent('#fees-note') === '已保存手续费。', 3000),
        `the fees are written into the rules file (${await owner.textContent('#fees-note')})`);
  await owner.selectOption('#spread-prices', 'book');
  const latest = async () => Number(((await owner.textContent('#spread-note')).match(/最近 (-?\d+) 元/) || [])[1]);
  check(await until(async () => (await owner.textContent('#spread-note')).startsWith('Kraken 买一价减 Bitfinex 卖一价（扣手续费后）：')
                    && (await latest()) < -1000, 3000),
        `the book's spread is shown net of fees, below zero where last trades' is about 720 (${await owner.textContent('#spread-note')})`);
  check(await owner.evaluate(() => [...document.querySelectorAll('#spread-chart .u-legend .u-series')]
    .some((s) => s.textContent.includes('可成交差价（扣手续费后）'))), 'the chart draws it beside the last trades\' spread');
  await owner.fill('#spread-line', '-5000');
  await owner.click('#spread-rule');
  const bookName = 'Kraken 买一价高于 Bitfinex 卖一价 -5000 元';
  const bookState = () => owner.$eval(`#rules tr[data-rule="${bookName}"]`, (tr) => tr.children[1].textContent).catch(() => '');
  check(await until(async () => (await bookState()).startsWith('正在提醒'), 5000)
        && readFileSync(rulesFile, 'utf8').includes('above_yuan = -5000\nprices = "book"\n'),
        `the line makes a rule on the book, which the service finds holding (${await bookState()})`);
  await owner.selectOption('#spread-prices', 'last');

  // A bounds rule with the form, its name with markup in it, pushed to a topic.
  const markup = '<img src=x onerror="window.__injected=1">';
  const topic = 'https://ntfy.sh/tikvora-secret-topic';
  await owner.click('#rule-new');
  // The choices and empty fields' words, each from the service's table of fields.
  check(JSON.stringify(await owner.$$eval('#rule-direction option', (os) => os.map((o) => [o.value, o.textContent])))
        === JSON.stringify([['either', '涨或跌'], ['up', '上涨'], ['down', '下跌']])
        && await owner.getAttribute('#rule-remind-every', 'placeholder') === '不重复'
        && await owner.getAttribute('#rule-within', 'placeholder') === '5m'
        && await owner.getAttribute('#rule-hold-for', 'placeholder') === '0s',
        'the form offers each field as the table of fields gives it');
  await owner.fill('#rule-name', markup);
  await owner.selectOption('#rule-kind', 'bounds');
  await owner.selectOption('#rule-market', 'Bitfinex');
  await owner.fill('#rule-above-yuan', '1');
  // What it would have done over the last hour, from the history, as the fields change.
  const previewSays = () => owner.textContent('#rule-preview');
  check(await until(async () => /^过去 1 小时会提醒 1 次，共 [\d.]+ 小时/.test(await previewSays()), 5000)
        && (await owner.textContent('#rule-preview-others')).includes('hold_for 5m：0 次'),
        `the form says how often the rule would have alerted (${await previewSays()} ${await owner.textContent('#rule-preview-others')})`);
  await owner.selectOption('#market', 'Bitfinex');
  check(await until(() => owner.$$eval('#price-chart .onset.previewed', (marks) => marks.length === 1), 5000),
        'its onset is marked on the chart of its market');
  await owner.fill('#rule-above-yuan', '1000000');
  check(await until(async () => (await previewSays()).startsWith('过去 1 小时会提醒 0 次'), 5000),
        `and again as a field changes (${await previewSays()})`);
  await owner.fill('#rule-push', topic);
  await owner.keyboard.press('Enter'); // submits the form
  const markupRow = `#rules tr[data-rule="${markup.replace(/"/g, '\\"')}"]`;
  check(await until(() => owner.$(markupRow).then((r) => r !== null), 3000), 'a rule made with the form is listed');
  check(await owner.$eval(markupRow, (tr) => tr.children[0].textContent) === markup
        && await owner.$$eval('#rules img', (i) => i.length) === 0
        && await owner.evaluate(() => window.__injected === undefined), 'a name with markup is kept and shown as text');
  // Changed with the form.
  await owner.click(`${markupRow} button:text("修改")`);
  const ticked = () => owner.$$eval('#rule-push-choices input:checked', (boxes) => boxes.map((b) => b.parentElement.textContent.trim()));
  check(await owner.inputValue('#rule-above-yuan') === '1000000'
        && JSON.stringify(await ticked()) === JSON.stringify(['已存地址 ntfy.sh']) && await owner.inputValue('#rule-push') === '',
        `the form shows the rule to change, its address by its host (${await ticked()})`);
  await owner.fill('#rule-above-yuan', '900000');
  await owner.click('#rule-form button[type=submit]');
  check(await until(() => readFileSync(rulesFile, 'utf8').includes('above_yuan = 900000'), 3000), 'the change is written');

  // A receiver: a DingTalk robot that signs, added with the form, then tested.
  const receiverNote = () => owner.textContent('#receivers-note');
  // The form offers the kinds the service knows (GET /rules), the group robots first.
  const offered = await owner.$$eval('#receiver-kind option', (os) => os.map((o) => `${o.value}:${o.textContent}`));
  check(JSON.stringify(offered) === JSON.stringify(['dingtalk:钉钉', 'feishu:飞书', 'wecom:企业微信', 'bark:Bark',
    'telegram:Telegram', 'gotify:Gotify', 'ntfy:ntfy', 'webhook:通用 Webhook']), `the form offers each kind (${offered})`);
  await owner.selectOption('#receiver-kind', 'telegram');
  check(await owner.isVisible('#receiver-chat') && !(await owner.isVisible('#receiver-secret'))
        && (await owner.textContent('#receiver-hint')).includes('@BotFather'), 'the form asks a Telegram bot for its chat');
  await owner.fill('#receiver-name', 'phone');
  await owner.selectOption('#receiver-kind', 'dingtalk');
  check((await owner.textContent('#receiver-hint')).includes('加签') && await owner.isVisible('#receiver-secret')
        && !(await owner.isVisible('#receiver-chat')), 'the form says where DingTalk gives the address and the secret');
  await owner.fill('#receiver-url', robotUrl);
  await owner.fill('#receiver-secret', robotSecret);
  await owner.click('#receiver-form button[type=submit]');
  check(await until(async () => (await receiverNote()).startsWith('已添加接收方“phone”'), 3000),
        `the receiver is added (${await receiverNote()})`);
  const file = readFileSync(rulesFile, 'utf8');
  check(file.includes('[receiver.phone]\nkind = "dingtalk"\n') && file.includes(`secret = "${robotSecret}"`),
        'the receiver and its secret are in the rules file');
  check(await owner.inputValue('#receiver-secret') === '' && await owner.$eval('#receivers tr[data-receiver="phone"]',
        (tr) => tr.textContent.includes('钉钉（加签）') && tr.textContent.includes('127.0.0.1')),
  'the page lists it by its kind and host, and the secret has left the form');
  await owner.click('#receivers tr[data-receiver="phone"] button:text("发送测试")');
  check(await until(async () => (await receiverNote()) === '测试消息已送达“phone”。', 10000),
        `a test reaches the robot, signed, and the page says so (${await receiverNote()})`);
  check(robotGot.length === 1 && robotGot[0].msgtype === 'text' && robotGot[0].text.content.includes('测试消息'),
        `the robot got DingTalk's text message (${JSON.stringify(robotGot)})`);
  check((await owner.textContent('#receivers tr[data-receiver="phone"]')).includes('测试消息已送达'),
        'its row says how its last push fared');
  check(!ownerGot.some((t) => t.includes(robotSecret) || t.includes(robotToken)),
        'the owner\'s page is never sent the receiver\'s secret or token back');

  await owner.fill('#receiver-name', 'wrong-secret');
  await owner.selectOption('#receiver-kind', 'dingtalk');
  await owner.fill('#receiver-url', robotUrl);
  await owner.fill('#receiver-secret', 'SEC-not-the-robots');
  await owner.click('#receiver-form button[type=submit]');
  await until(() => owner.$('#receivers tr[data-receiver="wrong-secret"]').then((r) => r !== null), 3000);
  const testing = Date.now();
  await owner.click('#receivers tr[data-receiver="wrong-secret"] button:text("发送测试")');
  check(await until(async () => (await receiverNote()).startsWith('测试消息没有送达“wrong-secret”')
                                && (await receiverNote()).includes('sign not match'), 10000),
        `a wrongly signed test is said to be refused, in the robot's words (${await receiverNote()}, `
        + `${Date.now() - testing} ms)`);

  // The rule pushes to the receiver too, ticked in the form.
  await owner.click(`${markupRow} button:text("修改")`);
  await owner.check('#rule-push-choices label:has-text("phone（钉钉）") input');
  await owner.click('#rule-form button[type=submit]');
  check(await until(() => readFileSync(rulesFile, 'utf8').includes(`push = ["phone", "${topic}"]`), 3000),
        'a rule pushes to the receiver ticked and the address it had');
  await owner.click('#receivers tr[data-receiver="phone"] button:text("删除")');
  check(await until(async () => (await receiverNote()).includes('有规则仍推送到它'), 3000)
        && readFileSync(rulesFile, 'utf8').includes('[receiver.phone]'),
        `a receiver a rule pushes to is not taken away (${await receiverNote()})`);
  await owner.click('#receivers tr[data-receiver="wrong-secret"] button:text("删除")');
  check(await until(async () => (await owner.$('#receivers tr[data-receiver="wrong-secret"]')) === null, 3000)
        && !readFileSync(rulesFile, 'utf8').includes('wrong-secret'),
        `a receiver is deleted (${await receiverNote()}; ${await owner.textContent('#receivers tbody')})`);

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
  const hidden = ['secret-topic', robotToken, robotSecret];
  const readerText = await reader.evaluate(() => document.body.innerText);
  check(!hidden.some((h) => readerText.includes(h) || sent.some((t) => t.includes(h))),
        'no push address, token or secret in the page or in anything it was sent');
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
  robot.close();
  rmSync(home, { recursive: true, force: true });
}
if (failures.length) console.log(`tikvora-quoted said:\n${serviceSaid}`);
console.log(failures.length ? `${failures.length} checks failed` : `screenshot in ${artifacts}`);
process.exit(failures.length ? 1 : 0);
