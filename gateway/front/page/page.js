// The quote service's page: the markets as they change (/events), a chart of
// one market's price and a chart of the spread between two markets in yuan
// (/history), of last trades and of the book (what selling on one and buying
// on the other would take, net of the owner's fees), with an optional line at
// the amount a spread rule would use;
// the service's alert rules, their states and recent alerts (the `alert`
// events), and for the owner the rules to change (/rules), the receivers
// their alerts go to, each with a test, and each market's fee.
// This is its one flow: the service's events to the board and the rules, the
// board to the views; the histories when a choice changes.
import { bookSpread, column, difference, lineAmount } from './figures.js';
import * as feesView from './fees.js';
import * as owner from './owner.js';
import * as preview from './preview.js';
import * as receiversView from './receivers.js';
import * as rulesView from './rules.js';
import * as views from './views.js';

const $ = (id) => document.getElementById(id);

const state = {
  board: null,
  range: null, // of /history/ranges
  price: null, // uPlot
  spread: null,
  priceData: [[], []],
  spreadData: [[], [], []], // times, the last trades' spread, the book's
  reload: null,
  loads: 0, // the histories asked for so far
  key: null, // the owner's (loadRules takes it); null: the rules are read-only
  codeRefused: false, // the address's code was used already or too old
  alerts: null, // GET /alerts, and each `alert` event
  rules: null, // the owner's: the rules file's rules, as GET /rules gave them
  version: null, // of the rules file as read
  editing: null, // the name of the rule in the form; '' for a new one
  receivers: [], // the owner's: {name, kind, host, secret, chat}, as GET /rules gave them
  saved: [], // the owner's: the push addresses the file has, {token, host}
  fees: {}, // the owner's: each market's taker fee in percent, as GET /rules gave them
  readMistake: null, // the owner's: the rules file's mistake ({line, reason}) as GET /rules read it
  path: null, // the owner's: where the rules file is
  testing: new Map(), // receiver name → when the service was asked to test it (its clock, ms)
};
const now = () => (state.board ? state.board.now : Date.now()) / 1000;

async function json(path) {
  const answer = await fetch(path);
  if (!answer.ok) throw new Error((await answer.json()).error || `HTTP ${answer.status}`);
  return answer.json();
}

// Whether the book's spread of A and B has a fee taken off.
const feesIn = (a, b) => Boolean(state.fees[a] || state.fees[b]);
const bookOf = (a, b) => (x, y) => bookSpread(x, y, state.fees[a] || 0, state.fees[b] || 0);

const history = (market, range) => json(`/history?market=${encodeURIComponent(market)}&range=${range.name}`);

async function loadCharts() {
  const { market, a, b } = views.chosenMarkets();
  const range = state.range;
  if (!market || !a || !b || !range) return;
  const asked = ++state.loads;
  try {
    const [h, ha, hb] = await Promise.all([history(market, range), history(a, range), history(b, range)]);
    if (asked !== state.loads) return; // another choice meanwhile: its answers are the ones to draw
    state.priceData = column(h, 'close');
    state.price = views.drawPrice(market, state.priceData, state.price, range, now, () => onsetsOf([market]));
    // Both on the times of both markets: the same times.
    const [times, last] = difference(column(ha, 'yuan'), column(hb, 'yuan'), ha.gap);
    const [, book] = difference(column(ha, 'bidYuan'), column(hb, 'askYuan'), ha.gap, bookOf(a, b));
    state.spreadData = [times, last, book];
    state.spread = views.drawSpread(state.spreadData, state.spread, range, now, () => onsetsOf([a, b]), feesIn(a, b));
  } catch (error) {
    views.priceFailed(error.message);
  }
  clearInterval(state.reload);
  // Longer ranges move by the minute; the last hour moves with every event.
  if (range.step >= 60) state.reload = setInterval(loadCharts, 60 * 1000);
}

// The last hour, extended by each board.
function extendLive(board) {
  const byName = new Map(board.markets.map((m) => [m.name, m]));
  const t = board.now / 1000;
  const from = t - state.range.span;
  const keep = (data) => {
    while (data[0].length && data[0][0] < from) data.forEach((c) => c.shift());
  };
  const { market, a, b } = views.chosenMarkets();
  const m = byName.get(market);
  if (state.price && m) {
    state.priceData[0].push(t);
    state.priceData[1].push(m.fresh ? m.last : null);
    keep(state.priceData);
    state.price.setData(state.priceData);
  }
  const ma = byName.get(a);
  const mb = byName.get(b);
  if (state.spread && ma && mb) {
    state.spreadData[0].push(t);
    state.spreadData[1].push(ma.fresh && mb.fresh && ma.yuan != null && mb.yuan != null ? ma.yuan - mb.yuan : null);
    const [bid, ask] = [ma.book && ma.book.bidYuan, mb.book && mb.book.askYuan];
    state.spreadData[2].push(bid != null && ask != null ? bookOf(a, b)(bid, ask) : null);
    keep(state.spreadData);
    state.spread.setData(views.spreadColumns(state.spreadData));
    views.describeSpread(state.spreadData, state.range, feesIn(a, b));
  }
}

function showBoard(board) {
  state.board = board;
  views.drawTable(board);
  rulesView.offerRuleMarkets(board.markets.map((m) => m.name));
  if (state.rules) feesView.offerFees(board.markets.map((m) => m.name), state.fees);
  if (views.offerMarkets(board.markets.map((m) => m.name))) loadCharts();
  else if (state.range && state.range.step < 60) extendLive(board);
  offerSpreadRule();
}

// The onsets of the alerts of rules that name all of `markets`, for a chart.
function onsetsOf(markets) {
  if (!state.alerts) return preview.marksFor(markets);
  const named = new Set(state.alerts.rules.filter((r) => markets.every((m) => r.markets.includes(m))).map((r) => r.name));
  return state.alerts.log.filter((e) => named.has(e.rule))
    .map((e) => ({ t: Date.parse(e.start) / 1000, label: `提醒开始：${e.rule}` })).concat(preview.marksFor(markets));
}

// In the demo, what becomes of its alerts: they reach no receiver, or reach them marked.
function showDemoNote(alerts) {
  const pushes = alerts && alerts.pushes;
  const note = $('demo-note');
  note.hidden = !(pushes && pushes.simulated);
  if (!note.hidden)
    note.textContent = pushes.withheld ? '演示模式：模拟行情，不向接收方推送。'
      : '演示模式：模拟行情，推送到接收方的消息都标明“模拟行情”。';
}

// The rules file's mistake as the service last read it (/alerts), else as the page did; null when none.
function watchedMistake() {
  const file = state.alerts && state.alerts.file;
  if (!file) return state.readMistake;
  return file.error ? file.mistake || { line: 0, reason: file.error } : null;
}

// What keeps the page from changing the rules, in words ('' for nothing): the
// file's mistake, or the mistake it had when the page read it.
function mistakeText() {
  const mistake = watchedMistake();
  const mend = state.key != null ? `请手工修正 ${state.path}，再按“重新载入规则”。` : '';
  const watching = state.alerts && state.alerts.rules.length ? '服务仍按上次读好的规则提醒' : '服务还没有读好的规则，不会提醒';
  if (mistake) return `${rulesView.mistakeWords(mistake)}${state.key != null ? '修正之前本页不能保存规则、接收方和手续费；' : ''}${watching}。${mend}`;
  if (state.readMistake) return `本页读取时${rulesView.mistakeWords(state.readMistake)}文件已修正：请按“重新载入规则”。`;
  return '';
}

// The rules as the service watches them, and for the owner as the file has them.
function showRules() {
  showDemoNote(state.alerts);
  rulesView.drawRules(state.alerts, state.rules, state.key != null,
                      { edit: editRule, remove: removeRule, acknowledge: (name) => answer('/alerts/acknowledge', { rule: name }),
                        snooze: (name) => answer('/alerts/snooze', { rule: name, for: '1h' }),
                        lift: (name) => answer('/alerts/snooze', { rule: name, lift: true }) });
  rulesView.showMistake(mistakeText());
  rulesView.drawLog(state.alerts);
  if (state.key != null) {
    // The mistake now, else the one the page read; whether the receivers and fees are known.
    const mistake = watchedMistake() || state.readMistake;
    const words = mistake ? rulesView.mistakeWords(mistake) : '';
    const read = Boolean(state.readMistake);
    receiversView.drawReceivers(state.receivers, state.alerts && state.alerts.receivers,
                                { test: testReceiver, remove: removeReceiver }, { words, read });
    feesView.showFeesMistake(words, read);
  }
  for (const c of [state.price, state.spread]) if (c) c.redraw(false, false);
}

const namesOf = (rules) => (rules || []).map((r) => r.name).sort().join('\n');

// The service's alerts anew. When the rules it watches changed to others than
// the page read (a hand edit), what the page holds is old; a change of the
// page's own comes back as the rules it wrote.
// The alerts as anyone reads them say the rules file's mistake by its line
// alone: the owner's page asks for the parser's words, and takes them unless
// newer alerts came meanwhile.
// So do they say a push to a receiver the file lacks, not naming it.
async function askOwnersMistake(alerts) {
  const unnamed = (alerts.rules || []).some((r) => r.pushMissing) || (alerts.alertUrl && alerts.alertUrl.error);
  if (state.key == null || !((alerts.file && alerts.file.error) || unnamed)) return;
  const { status, body } = await owner.readAlerts(state.key);
  if (status !== 200 || state.alerts !== alerts || !body.file) return;
  state.alerts = { ...alerts, file: body.file.error ? body.file : alerts.file,
                   rules: body.rules || alerts.rules, alertUrl: body.alertUrl || alerts.alertUrl };
  showRules();
}

function showAlerts(alerts) {
  const before = namesOf(state.alerts && state.alerts.rules);
  state.alerts = alerts;
  askOwnersMistake(alerts);
  showRules();
  reportTests();
  const watched = namesOf(alerts.rules);
  if (state.rules && !alerts.file.error && watched !== before && watched !== namesOf(state.rules))
    rulesView.showRulesNote('规则文件已在别处修改，请按“重新载入规则”后再修改。');
}

function readOnly(why) {
  state.key = null;
  owner.forgetKey();
  document.body.classList.remove('owner');
  rulesView.showRulesNote(why);
  showRules();
}

async function loadRules() {
  if (state.key == null) state.key = await owner.takeKey(() => { state.codeRefused = true; });
  if (state.key == null) {
    readOnly(state.codeRefused
      ? '这个地址已用过或已过期：规则只读。请再运行 tikvora-quoted --page，用它给出的新地址打开本页。'
      : '只读：要在本页新建或修改规则，请用 tikvora-quoted --page 给出的地址打开本页。');
    return;
  }
  const { status, body } = await owner.readRules(state.key);
  if (status === 401 || status === 403 || status === 404) {
    readOnly('密钥不对（或服务换了密钥）：规则只读。请用 tikvora-quoted --page 给出的地址重新打开本页。');
    return;
  }
  if (status !== 200) {
    rulesView.showRulesNote(`无法读取规则：${body.error}`);
    return;
  }
  document.body.classList.add('owner');
  rulesView.takeFieldTable(body);
  receiversView.takeKinds(body.receiverKinds, body.receiverFields);
  if (state.board) rulesView.offerRuleMarkets(state.board.markets.map((m) => m.name));
  state.path = body.path;
  takeRules(body);
  rulesView.showRulesNote(body.error ? `规则保存在 ${body.path}；它有错误（见上），修正之前本页只能查看。`
    : `规则保存在 ${body.path}。`);
  showRules();
  offerSpreadRule();
  if (state.alerts) askOwnersMistake(state.alerts); // the alerts may have come before the key
}

// The rules file as GET or PUT /rules gave it.
function takeRules(body) {
  state.readMistake = body.error ? body.mistake || { line: 0, reason: body.error } : null;
  state.rules = body.rules;
  state.version = body.version;
  state.receivers = body.receivers || [];
  state.saved = body.saved || [];
  rulesView.offerPushes(state.receivers, state.saved, receiversView.kindLabel);
  const feesBefore = JSON.stringify(state.fees);
  state.fees = body.fees || {};
  if (state.board) feesView.offerFees(state.board.markets.map((m) => m.name), state.fees);
  feesView.showFeesMistake(state.readMistake ? rulesView.mistakeWords(state.readMistake) : '', true);
  feesView.showFees(state.fees);
  if (JSON.stringify(state.fees) !== feesBefore) loadCharts(); // the book's spread with the fees now in force
}

// Replaces the rules with `rules` (and the receivers with `receivers`, or
// the fees with `fees`, when given); `done` says what was done.
async function saveRules(rules, done, receivers, fees) {
  // Said where the change was asked for.
  const refuse = (text) => {
    if (receivers) receiversView.showReceiversNote(text, true);
    else if (fees) feesView.showFeesNote(text, true);
    else rulesView.showRulesNote(text);
  };
  // A file with a mistake is not written: said at once, not asked of the service.
  if (watchedMistake() || state.readMistake) {
    refuse(`没有保存：${mistakeText()}`);
    return false;
  }
  const change = { rules, ...(receivers && { receivers }), ...(fees && { fees }) };
  const { status, body } = await owner.writeRules(state.key, state.version, change);
  if (status === 200) {
    takeRules(body);
    // A file others could read (it holds the receivers' secrets) is the user's alone now: said with what was done.
    const said = body.tightened ? `${done}规则文件 ${state.path} 原先其他账户也能读取，现在只有你能读写。` : done;
    if (receivers) {
      receiversView.showReceiversNote(said);
    } else if (fees) {
      feesView.showFeesNote(said);
    } else {
      rulesView.closeForm();
      previewAgain(); // the form closed: its marks go
      state.editing = null;
      rulesView.showRulesNote(said);
    }
    showRules();
    return true;
  }
  if (receivers && status === 400) {
    // A receiver's mistake, or a rule that still pushes to the one taken away.
    receiversView.showReceiversNote(`没有保存：${body.field === 'push'
      ? `有规则仍推送到它，请先在规则里取消勾选（${body.error}）` : body.error}。`, true);
    return false;
  }
  if (fees && status === 400) {
    feesView.showFeesNote(`没有保存：${body.error}。`, true);
    return false;
  }
  if (status === 409 && body.conflict === 'mistake') {
    // Broken since the page read it: read again, so that every section says so.
    refuse(`没有保存：${rulesView.mistakeWords(body.mistake || { line: 0, reason: body.error })}`
           + `请先手工修正 ${state.path}，再按“重新载入规则”。`);
    loadRules();
  } else if (status === 409) {
    refuse('没有保存：规则文件在本页读取之后被修改过（也许是手工编辑）。请按“重新载入规则”，再修改。');
  } else if (status === 400 && body.field) {
    rulesView.showRulesNote(`没有保存：规则的“${rulesView.fieldLabel(body.field, rules[body.rule] && rulesView.kindOf(rules[body.rule]))}”有误（${body.error}）。`);
  } else if (status === 401 || status === 403) {
    readOnly('密钥不对（或服务换了密钥）：没有保存，规则只读。');
  } else {
    refuse(`没有保存：${body.error}`);
  }
  return false;
}

function editRule(name) {
  state.editing = name;
  rulesView.openForm(state.rules.find((r) => r.name === name));
  previewAgain();
}

function removeRule(name) {
  saveRules(state.rules.filter((r) => r.name !== name), `已删除规则“${name}”。`);
}

function submitRule(event) {
  event.preventDefault();
  if (watchedMistake() || state.readMistake) {
    rulesView.showRulesNote(`没有保存：${mistakeText()}`);
    return;
  }
  const rule = rulesView.formRule();
  if (!rule.name) {
    rulesView.showRulesNote('没有保存：规则需要名称。');
    $('rule-name').focus();
    return;
  }
  const lacking = rulesView.missingIn(rule);
  if (lacking) {
    rulesView.showRulesNote(`没有保存：${lacking}`);
    return;
  }
  const others = state.rules.filter((r) => r.name !== state.editing);
  if (others.some((r) => r.name === rule.name)) {
    rulesView.showRulesNote(`没有保存：已有名为“${rule.name}”的规则。`);
    return;
  }
  const at = state.rules.findIndex((r) => r.name === state.editing);
  const rules = [...others];
  rules.splice(at < 0 ? rules.length : at, 0, rule);
  saveRules(rules, state.editing ? `已保存规则“${rule.name}”。` : `已新建规则“${rule.name}”。`);
}

// A receiver added with the form, the others kept as they are (the service
// keeps each one's address and secret: the page sends only its name).
function addReceiver() {
  const receiver = receiversView.formReceiver();
  if (!receiver.name || !receiver.url) {
    receiversView.showReceiversNote('没有保存：接收方需要名称和地址。', true);
    return;
  }
  if (state.receivers.some((r) => r.name === receiver.name)) {
    receiversView.showReceiversNote(`没有保存：已有名为“${receiver.name}”的接收方。`, true);
    return;
  }
  const kept = state.receivers.map((r) => ({ name: r.name }));
  saveRules(state.rules, `已添加接收方“${receiver.name}”：可按“发送测试”试一试，再在规则的“推送到”里勾选它。`,
            [...kept, receiver]).then((saved) => { if (saved) receiversView.clearForm(); });
}

// An answer to a rule's alerts; what the service did is said, and shown with its next alerts.
async function answer(path, body) {
  const { status, body: said } = await owner.answerAlert(state.key, path, body);
  rulesView.showRulesNote(status === 200 ? `“${body.rule}”：${said.text}。` : `没有做到：${said.error}`);
}

function removeReceiver(name) {
  const kept = state.receivers.filter((r) => r.name !== name).map((r) => ({ name: r.name }));
  saveRules(state.rules, `已删除接收方“${name}”。`, kept);
}

// A test message through the service; how it fared comes with the alerts' report.
async function testReceiver(name) {
  if (watchedMistake()) {
    receiversView.showReceiversNote(`没有发送测试消息：${mistakeText()}`, true);
    return;
  }
  const { status, body } = await owner.testReceiver(state.key, name);
  if (status !== 202) {
    receiversView.showReceiversNote(`没有发送测试消息：${body.error}`, true);
    return;
  }
  const asked = Date.parse(body.asked);
  state.testing.set(name, asked);
  receiversView.showReceiversNote(`正在向“${name}”发送测试消息…`);
  reportTests(); // its result may have come with an event before this answer
  setTimeout(() => {
    if (state.testing.get(name) !== asked) return;
    state.testing.delete(name);
    receiversView.showReceiversNote(`“${name}”的测试消息 60 秒内没有结果：服务也许连不上它（见 tikvora-quoted 的输出）。`, true);
  }, 60 * 1000);
}

// The tests whose result the service has reported, said.
function reportTests() {
  if (!state.alerts) return;
  for (const [name, asked] of state.testing) {
    const report = (state.alerts.receivers || []).find((r) => r.name === name);
    const last = report && report.last;
    if (!last || last.event !== 'test' || Date.parse(last.time) < asked) continue;
    state.testing.delete(name);
    receiversView.showReceiversNote(last.ok ? `测试消息已送达“${name}”。` : `测试消息没有送达“${name}”：${last.reason}`, !last.ok);
  }
}

// The spread chart's line as a rule: when A is above B by more than the line.
function offerSpreadRule() {
  const { a, b } = views.chosenMarkets();
  $('spread-rule').disabled = !state.rules || !a || !b || a === b || lineAmount($('spread-line').value) == null;
}

// On the prices the chart shows the line against: last trades, or the book.
function spreadRuleFromLine() {
  const { a, b } = views.chosenMarkets();
  const line = lineAmount($('spread-line').value);
  const onBook = views.spreadPrices() === 'book';
  const name = onBook ? `${a} 买一价高于 ${b} 卖一价 ${line} 元` : `${a} 高于 ${b} ${line} 元`;
  if (state.rules.some((r) => r.name === name)) {
    rulesView.showRulesNote(`已有规则“${name}”。`);
    return;
  }
  const rule = { name, spread: [a, b], above_yuan: line, ...(onBook && { prices: 'book' }) };
  saveRules([...state.rules, rule], `已新建规则“${name}”。`);
}

// The line, or the prices it is against, changed: the chart and its words anew.
function redrawLine() {
  const { a, b } = views.chosenMarkets();
  if (state.spread) state.spread.setData(views.spreadColumns(state.spreadData));
  if (state.range) views.describeSpread(state.spreadData, state.range, feesIn(a, b));
  offerSpreadRule();
}

for (const id of ['market', 'spread-a', 'spread-b']) $(id).addEventListener('change', loadCharts);
for (const id of ['spread-a', 'spread-b']) $(id).addEventListener('change', offerSpreadRule);
$('spread-line').addEventListener('input', redrawLine);
$('spread-prices').addEventListener('change', redrawLine);
// The fees as typed, the rules and receivers kept as they are.
feesView.setUpForm((fees) => saveRules(state.rules, '已保存手续费。', undefined, fees));
$('spread-rule').addEventListener('click', spreadRuleFromLine);
// The form's rule previewed: its onsets marked on the charts of its markets.
const previewAgain = preview.followForm(rulesView.formRule, () => state.range, () => {
  for (const c of [state.price, state.spread]) if (c) c.redraw(false, false);
}, rulesView.missingIn, () => state.key);
$('rule-new').addEventListener('click', () => {
  state.editing = '';
  rulesView.openForm(null);
  previewAgain();
});
$('rule-cancel').addEventListener('click', () => {
  state.editing = null;
  rulesView.closeForm();
  previewAgain(); // the form closed: its marks go
});
$('rules-reload').addEventListener('click', loadRules);
$('rule-form').addEventListener('submit', submitRule);
receiversView.setUpForm(addReceiver);
rulesView.followKindChoice();
new ResizeObserver(() => {
  for (const [c, id] of [[state.price, 'price-chart'], [state.spread, 'spread-chart']])
    if (c) c.setSize({ width: views.chartWidth(id), height: c.height });
}).observe($('price-chart'));

json('/history/ranges').then(({ ranges }) => {
  state.range = ranges[0];
  views.drawRanges(ranges, (range) => {
    state.range = range;
    loadCharts();
  });
  loadCharts();
}, (error) => views.priceFailed(error.message));

const events = new EventSource('/events');
events.onopen = () => views.showConnection(true);
events.onerror = () => views.showConnection(false);
events.onmessage = (event) => showBoard(JSON.parse(event.data));
events.addEventListener('alert', (event) => showAlerts(JSON.parse(event.data)));
json('/alerts').then((alerts) => {
  state.alerts = state.alerts || alerts;
  askOwnersMistake(state.alerts);
  showRules();
}, () => showRules());
loadRules();
