// The rules section's views: the service's rules with their states, the
// recent alerts, and the form that makes or changes a rule. They draw what
// they are given and fetch nothing. Every text from a rule or the service is
// set as text, never as markup.
import { legendTime, numberTyped } from './figures.js';

const $ = (id) => document.getElementById(id);

// The service's table of rule fields and kinds (GET /rules): which fields
// each kind takes, what each holds, its default and its words. The form is
// built from it; nothing of it is repeated here.
let table = { kinds: [], fields: [] };

// A rule's kind, by the fields it has, as the table tells them apart: the
// first row that tells a kind and that the rule has; with none, the first kind.
export function kindOf(rule) {
  const told = table.fields.find((f) => f.tellsKind && rule[f.name] != null);
  if (told) return told.kinds[0];
  return table.kinds.length ? table.kinds[0].name : '';
}

const takes = (row, kind) => row.kinds.includes(kind);

// The form's label of a rule field (in the kind given, where it reads differently), for what the service says of it.
export function fieldLabel(field, kind) {
  const rows = table.fields.filter((f) => f.name === field);
  const row = rows.find((f) => takes(f, kind)) || rows[0];
  return row ? row.label : field;
}

function labelled(text, control, wide) {
  const label = document.createElement('label');
  if (wide) label.className = 'wide';
  label.append(`${text} `, control);
  return label;
}

// One field's controls: each an element whose id is the field's (with its
// kind where another kind has the field too), holding the field's value.
function controlsOf(row, id) {
  const input = (type) => {
    const e = document.createElement('input');
    e.id = id;
    if (type) e.type = type;
    return e;
  };
  if (row.choices) {
    // A field of a few values (a direction, a spread's prices): the table's, its default first.
    const select = document.createElement('select');
    select.id = id;
    for (const choice of row.choices) select.add(new Option(choice.label, choice.value));
    return [labelled(row.label, select)];
  }
  switch (row.value) {
    case 'market': {
      const select = document.createElement('select');
      select.id = id;
      return [labelled(row.label, select)];
    }
    case 'markets': {
      const [a, b] = [document.createElement('select'), document.createElement('select')];
      a.id = 'rule-spread-a';
      b.id = 'rule-spread-b';
      return [labelled('当', a), labelled('高于', b)];
    }
    case 'number': {
      // Text, not a number field: a browser's number field drops "0,5" (a decimal comma) without a word.
      const e = input('text');
      e.inputMode = 'decimal';
      e.autocomplete = 'off';
      e.size = 8;
      return [labelled(row.label, e)];
    }
    case 'duration': {
      const e = input();
      e.size = 6;
      e.placeholder = row.default || row.hint || '';
      return [labelled(row.label, e)];
    }
    case 'pushes': {
      // The receivers and the addresses the file has, to tick; a new ntfy address beside them.
      const choices = document.createElement('span');
      choices.id = `${id}-choices`;
      choices.className = 'choices';
      choices.setAttribute('role', 'group');
      choices.setAttribute('aria-label', row.label);
      const e = input('url');
      e.placeholder = row.hint || '';
      e.autocomplete = 'off';
      e.setAttribute('aria-label', '另加推送地址（ntfy）');
      const label = document.createElement('span');
      label.className = 'wide';
      label.append(`${row.label} `, choices, e);
      return [label];
    }
    default: {
      const e = input();
      e.autocomplete = 'off';
      return [labelled(row.label, e)];
    }
  }
}

// The controls of the form, one per row of the table but the name's: the
// rows one kind or set of kinds take side by side, shown while the kind
// chosen takes them.
let controls = []; // {row, id}
export function takeFieldTable(given) {
  if (!given || !given.fields || JSON.stringify(given) === JSON.stringify(table)) return;
  table = { kinds: given.kinds, fields: given.fields };
  const kindSelect = $('rule-kind');
  kindSelect.replaceChildren(...table.kinds.map((k) => new Option(k.label, k.name)));
  const order = table.kinds.map((k) => k.name);
  const groups = [];
  controls = [];
  for (const row of table.fields) {
    if (row.name === 'name') continue;
    // A field of several rows: the row of the first kind has its plain id, the others their kind's too.
    const first = Math.min(...table.fields.filter((f) => f.name === row.name).map((f) => order.indexOf(f.kinds[0])));
    const kind = row.kinds.length === order.length ? '' : row.kinds.join(' ');
    const id = `rule-${row.name.replace(/_/g, '-')}`
      + (order.indexOf(row.kinds[0]) > first ? `-${row.kinds[0]}` : '');
    controls.push({ row, id });
    let group = groups[groups.length - 1];
    if (!group || group.dataset.kinds !== kind || row.value === 'pushes') {
      group = document.createElement('div');
      group.className = 'controls';
      group.dataset.kinds = kind;
      groups.push(group);
    }
    group.append(...controlsOf(row, id));
  }
  $('rule-fields').replaceChildren(...groups);
}

const time = (iso) => (iso ? legendTime(Date.parse(iso) / 1000) : '');

// A rule's state in words, as the service gives it.
export function stateText(rule) {
  switch (rule.state) {
    case 'firing': return `正在提醒（${time(rule.firingSince)} 起）`;
    case 'pending': return `条件成立，等待持续（${time(rule.since)} 起）`;
    case 'unknown': return `无法判断：${rule.reason || '行情不新'}`;
    default: return '未触发';
  }
}

// A row's next cell (its first a row header) holding `text` as text.
export function cell(row, text) {
  const td = document.createElement(row.children.length ? 'td' : 'th');
  if (!row.children.length) td.scope = 'row';
  td.textContent = text;
  row.appendChild(td);
  return td;
}

// A button with its words for a screen reader.
export function button(text, label, onClick) {
  const b = document.createElement('button');
  b.type = 'button';
  b.textContent = text;
  b.setAttribute('aria-label', label);
  b.addEventListener('click', onClick);
  return b;
}

// The rules: as the service watches them (`alerts`, read by anyone) and, for
// the owner, as the file has them (`definitions`), each with its actions.
// The rows are made anew only when the rules listed change; otherwise their
// states and texts change in place: a row replaced under the pointer would
// lose a click, and the alerts' events come with every price.
let listed = '';
export function drawRules(alerts, definitions, owner, actions) {
  const watched = new Map((alerts ? alerts.rules : []).map((r) => [r.name, r]));
  const names = owner && definitions ? definitions.map((d) => d.name) : [...watched.keys()];
  for (const name of watched.keys()) if (!names.includes(name)) names.push(name);
  const list = JSON.stringify([owner, names, (definitions || []).map((d) => d.name),
                               Boolean(alerts && alerts.file && alerts.file.error)]);
  if (list !== listed) {
    listed = list;
    drawRuleRows(names, watched, definitions, owner, actions, Boolean(alerts && alerts.file && alerts.file.error));
  } else {
    for (const row of document.querySelectorAll('#rules tbody tr[data-rule]')) {
      const rule = watched.get(row.dataset.rule) || { state: 'inactive', text: '' };
      row.className = rule.state;
      showState(row.children[1], row.dataset.rule, rule, watched.has(row.dataset.rule), owner, actions);
      showText(row.children[2], rule);
    }
  }
  // The service's own push to a receiver the file lacks: alerts reach no phone.
  const unknown = Boolean(alerts && alerts.alertUrl && alerts.alertUrl.error);
  const missing = unknown && alerts.alertUrl.receiver; // named to the owner alone
  $('alert-url-error').hidden = !unknown;
  $('alert-url-error').textContent = missing
    ? `服务启动时的 --alert-url 指定了接收方“${missing}”，但规则文件里没有它：提醒不会推送到手机。`
      + `请在规则文件里添加 [receiver.${missing}]（有密钥时可在本页“推送到手机”里添加），或改用已有的接收方。`
    : unknown ? '服务启动时的 --alert-url 指定的接收方不在规则文件里：提醒不会推送到手机。' : '';
}

// A rule's state, and below it what was answered to its alerts: its onset
// acknowledged (when, from where), snoozed until when; for the owner, on a
// firing or snoozed rule, the answers' buttons ("知道了", "静音 1 小时",
// "取消静音"). Made anew only when they change: a button replaced under the
// pointer would lose its click.
function showState(td, name, rule, known, owner, actions) {
  const answers = JSON.stringify([known, stateText(rule), rule.acknowledged || null, rule.snoozed || null, owner]);
  if (td.dataset.answers === answers) return;
  td.dataset.answers = answers;
  const parts = [known ? stateText(rule) : '尚未读入'];
  const note = (text) => {
    const div = document.createElement('div');
    div.className = 'answer';
    div.textContent = text;
    parts.push(div);
  };
  if (rule.acknowledged) note(`已确认（${time(rule.acknowledged.at)}，来自${rule.acknowledged.fromText}）`);
  if (rule.snoozed) note(`已静音至 ${rule.snoozed.untilText}（来自${rule.snoozed.fromText}）：期间不推送，照常判断`);
  if (owner && actions.acknowledge && (rule.state === 'firing' || rule.snoozed)) {
    const buttons = document.createElement('div');
    buttons.className = 'answers owner-only';
    if (rule.state === 'firing' && !rule.acknowledged)
      buttons.append(button('知道了', `确认规则“${name}”的提醒：不再重复提醒`, () => actions.acknowledge(name)));
    if (rule.snoozed) buttons.append(button('取消静音', `取消规则“${name}”的静音`, () => actions.lift(name)));
    else buttons.append(button('静音 1 小时', `规则“${name}”静音 1 小时`, () => actions.snooze(name)));
    parts.push(buttons);
  }
  td.replaceChildren(...parts);
}

// A rule's words as they stand, and below them its push to a receiver the
// file lacks: the rule is watched, its alerts go nowhere there.
function showText(td, rule) {
  // The names for the owner alone (a mistyped name may be a topic); a count for everyone.
  const missing = rule.missingReceivers || [];
  if (!missing.length && !rule.pushMissing) {
    td.textContent = rule.text || '';
    return;
  }
  const note = document.createElement('div');
  note.className = 'push-missing';
  note.textContent = missing.length
    ? `推送有误：规则文件里没有接收方${missing.map((n) => `“${n}”`).join('、')}，`
      + '这条规则的提醒不会推送到它（规则照常判断）。请添加该接收方，或在规则里改用已有的接收方。'
    : '推送有误：这条规则推送到的接收方不在规则文件里，提醒不会推送到它（规则照常判断）。';
  td.replaceChildren(rule.text || '', note);
}

// A rules file's mistake ({line, reason}, as the service gives it) in the page's words around the reason.
export function mistakeWords(mistake) {
  return `${mistake.line > 0 ? `规则文件第 ${mistake.line} 行有错误` : '规则文件有错误'}：${mistake.reason}。`;
}

// The mistake said above the rules (`text`; '' for none).
export function showMistake(text) {
  $('rules-error').hidden = !text;
  $('rules-error').textContent = text;
}

function drawRuleRows(names, watched, definitions, owner, actions, mistaken) {
  const rows = names.map((name) => {
    const rule = watched.get(name) || { name, state: 'inactive', text: '' };
    const row = document.createElement('tr');
    row.dataset.rule = name;
    row.className = rule.state;
    cell(row, name);
    showState(cell(row, ''), name, rule, watched.has(name), owner, actions);
    showText(cell(row, ''), rule);
    if (owner) {
      const td = cell(row, '');
      td.className = 'owner-only';
      if (definitions && definitions.some((d) => d.name === name)) {
        td.append(button('修改', `修改规则“${name}”`, () => actions.edit(name)),
                  button('删除', `删除规则“${name}”`, () => actions.remove(name)));
      }
    }
    return row;
  });
  if (!rows.length) {
    const row = document.createElement('tr');
    // None read well is not none written.
    const td = cell(row, mistaken ? '没有读好的规则：规则文件有错误（见上），修正之前服务不按它提醒。' : '还没有提醒规则。');
    td.colSpan = 4;
    rows.push(row);
  }
  document.querySelector('#rules tbody').replaceChildren(...rows);
}

// The recent alerts, newest first.
// What was answered, in the log's words.
const SOURCES = { telegram: 'Telegram', desktop: '桌面通知', page: '页面' };
function answerWords(row) {
  const from = SOURCES[row.from] || row.from;
  switch (row.what) {
    case 'acknowledged': return `已确认（来自${from}）`;
    case 'snoozed': return `静音至 ${time(row.until)}（来自${from}）`;
    case 'lifted': return `取消静音（来自${from}）`;
    case 'snooze-ended': return '静音结束';
    case 'escalated': return `无人确认，已升级推送到 ${row.from}`;
    default: return row.what;
  }
}

// The recent alerts and, among them by time, what was answered to them.
export function drawLog(alerts) {
  const entries = [
    ...(alerts ? alerts.log : []).map((entry) => ({
      at: entry.start,
      text: `${time(entry.start)} ${entry.rule}：${entry.text}`
        + (entry.end ? `（${time(entry.end)} 已解除）` : '（仍在提醒）'),
    })),
    ...(alerts && alerts.answers ? alerts.answers : []).map((row) => ({
      at: row.time, text: `${time(row.time)} ${row.rule}：${answerWords(row)}`, answer: true,
    })),
  ].sort((a, b) => Date.parse(a.at) - Date.parse(b.at));
  const items = entries.slice(-20).reverse().map((entry) => {
    const li = document.createElement('li');
    if (entry.answer) li.className = 'answer';
    li.textContent = entry.text;
    return li;
  });
  if (!items.length) {
    const li = document.createElement('li');
    li.className = 'none';
    li.textContent = '还没有提醒。';
    items.push(li);
  }
  $('alert-log').replaceChildren(...items);
}

export function showRulesNote(text) {
  $('rules-note').textContent = text;
}

// Adds markets not offered yet to the form's lists.
export function offerRuleMarkets(names) {
  for (const id of ['rule-market', 'rule-spread-a', 'rule-spread-b']) {
    const select = $(id);
    if (!select) continue;
    const have = new Set([...select.options].map((o) => o.value));
    for (const name of names) if (!have.has(name)) select.add(new Option(name, name));
  }
}

// The ways a rule's alerts can go, to tick in the form: the receivers by
// their names, and the addresses the rules file has by their hosts (the page
// is never given an address itself, only a token that stands for it).
export function offerPushes(receivers, saved, kindLabel) {
  const options = [
    ...receivers.map((r) => [r.name, `${r.name}（${kindLabel(r.kind)}）`]),
    ...saved.map((a) => [a.token, `已存地址 ${a.host}`]),
  ];
  // Each field of pushes (where it pushes, where it escalates to) has its own boxes.
  for (const { row, id } of controls) {
    const choices = row.value === 'pushes' && $(`${id}-choices`);
    if (!choices) continue;
    const ticked = new Set([...choices.querySelectorAll('input:checked')].map((box) => box.value));
    choices.replaceChildren(...options.map(([value, text], i) => {
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.id = `${id}-${i}`;
      box.value = value;
      box.checked = ticked.has(value);
      const label = document.createElement('label');
      label.append(box, ` ${text}`);
      return label;
    }));
  }
}

function showKind(kind) {
  for (const group of document.querySelectorAll('#rule-fields [data-kinds]'))
    group.hidden = group.dataset.kinds !== '' && !group.dataset.kinds.split(' ').includes(kind);
}

// The form with `rule` in it (a new one when null), shown.
export function openForm(rule) {
  const r = rule || {};
  const kind = kindOf(r);
  $('rule-form-title').textContent = rule ? `修改规则“${r.name}”` : '新建规则';
  $('rule-name').value = r.name || '';
  $('rule-kind').value = kind;
  for (const { row, id } of controls) {
    const applies = takes(row, kind);
    if (row.value === 'markets') {
      if (applies && r.spread) [$('rule-spread-a').value, $('rule-spread-b').value] = r.spread;
      // A new spread is between two markets, not one market and itself.
      else if ($('rule-spread-b').value === $('rule-spread-a').value && $('rule-spread-b').options.length > 1)
        $('rule-spread-b').selectedIndex = $('rule-spread-a').selectedIndex === 0 ? 1 : 0;
    } else if (row.value === 'market') {
      if (applies && r.market) $(id).value = r.market;
    } else if (row.value === 'pushes') {
      const pushes = [].concat(applies && r[row.name] ? r[row.name] : []);
      const boxes = [...document.querySelectorAll(`#${id}-choices input`)];
      for (const box of boxes) box.checked = pushes.includes(box.value);
      // A receiver the file lacks has no box: it stays typed, kept when saved.
      $(id).value = pushes.find((p) => !boxes.some((box) => box.value === p)) || '';
    } else {
      $(id).value = applies && r[row.name] != null ? String(r[row.name]) : (row.choices ? row.default : '');
    }
  }
  showKind(kind);
  $('rule-form').hidden = false;
  $('rule-name').focus();
}

export function closeForm() {
  $('rule-form').hidden = true;
}

// The rule the form holds: the fields of its kind that are filled in and say more than their default.
export function formRule() {
  const kind = $('rule-kind').value;
  const rule = { name: $('rule-name').value.trim() };
  for (const { row, id } of controls) {
    if (!takes(row, kind)) continue;
    if (row.value === 'markets') {
      rule[row.name] = [$('rule-spread-a').value, $('rule-spread-b').value];
      continue;
    }
    if (row.value === 'pushes') {
      const pushes = [...document.querySelectorAll(`#${id}-choices input:checked`)].map((box) => box.value);
      const added = $(id).value.trim();
      if (added && !pushes.includes(added)) pushes.push(added);
      if (pushes.length) rule[row.name] = pushes;
      continue;
    }
    const text = $(id).value.trim();
    if (text === '' || (row.choices && text === row.default)) continue;
    // A number that is none stays as typed: missingIn says so.
    rule[row.name] = row.value === 'number' ? (numberTyped(text) ?? text) : text;
  }
  return rule;
}

const DURATION = /^(\d+[smhd])+$/; // as the rules file writes a time: 30s, 5m, 1h30m
const quoted = (field, kind) => `“${fieldLabel(field, kind)}”`;

// What the form's rule lacks before it can be judged (or saved), in words;
// null when it lacks nothing the page can tell.
export function missingIn(rule) {
  const kind = $('rule-kind').value;
  for (const { row } of controls) {
    if (!takes(row, kind) || rule[row.name] == null) continue;
    if (row.value === 'number' && typeof rule[row.name] !== 'number')
      return `${quoted(row.name, kind)}应是数字，如 0.5 或 0,5（“${rule[row.name]}”不是）。`;
    if (row.value === 'duration' && !DURATION.test(rule[row.name]))
      return `${quoted(row.name, kind)}应是时间，如 30s、5m、1h 或 1h30m（“${rule[row.name]}”不是）。`;
  }
  const has = (field) => rule[field] != null;
  if (kind === 'spread') {
    if (!rule.spread[0] || !rule.spread[1]) return '还没有可选的交易市场：等行情到来后再选差价的两个市场。';
    if (rule.spread[0] === rule.spread[1]) return '差价的两个市场要不同。';
    if (has('above_yuan') === has('above_percent'))
      return has('above_yuan') ? `${quoted('above_yuan', kind)}和${quoted('above_percent', kind)}只填一个。`
        : `请填写${quoted('above_yuan', kind)}或${quoted('above_percent', kind)}。`;
    return null;
  }
  if (!rule.market) return '还没有可选的交易市场：等行情到来后再选。';
  // A bound's fields: those that tell the kind, as the table says.
  const bounds = table.fields.filter((f) => f.tellsKind && takes(f, kind)).map((f) => f.name);
  if (kind === 'bounds' && !bounds.some(has))
    return `请至少填写一个价格界限：${bounds.map((f) => quoted(f, kind)).join('、')}。`;
  if (kind === 'move') {
    if (!has('move_percent')) return `请填写${quoted('move_percent', kind)}。`;
    if (rule.move_percent <= 0) return `${quoted('move_percent', kind)}应大于 0。`;
    if (!has('within')) return `请填写${quoted('within', kind)}，如 5m。`;
  }
  if (kind === 'quiet' && !has('quiet_for')) return `请填写${quoted('quiet_for', kind)}，如 10m。`;
  return null;
}

// The form shows the fields of the kind chosen.
export function followKindChoice() {
  $('rule-kind').addEventListener('change', () => showKind($('rule-kind').value));
}
