// The rules section's views: the service's rules with their states, the
// recent alerts, and the form that makes or changes a rule. They draw what
// they are given and fetch nothing. Every text from a rule or the service is
// set as text, never as markup.
import { legendTime } from './figures.js';

const $ = (id) => document.getElementById(id);

// A rule's kind, by the fields it has (as the rules file tells them apart).
export function kindOf(rule) {
  if (rule.spread) return 'spread';
  if (rule.move_percent != null) return 'move';
  if (rule.quiet_for != null) return 'quiet';
  return 'bounds';
}

// The form's fields: which rule field each input holds, for which kinds.
const FIELDS = [
  { id: 'rule-above-yuan', field: 'above_yuan', kinds: ['bounds'], number: true },
  { id: 'rule-below-yuan', field: 'below_yuan', kinds: ['bounds'], number: true },
  { id: 'rule-above-usd', field: 'above_usd', kinds: ['bounds'], number: true },
  { id: 'rule-below-usd', field: 'below_usd', kinds: ['bounds'], number: true },
  { id: 'rule-above-yuan-spread', field: 'above_yuan', kinds: ['spread'], number: true },
  { id: 'rule-above-percent', field: 'above_percent', kinds: ['spread'], number: true },
  { id: 'rule-move-percent', field: 'move_percent', kinds: ['move'], number: true },
  { id: 'rule-within', field: 'within', kinds: ['move'] },
  { id: 'rule-direction', field: 'direction', kinds: ['move'] },
  { id: 'rule-quiet-for', field: 'quiet_for', kinds: ['quiet'] },
  { id: 'rule-hold-for', field: 'hold_for' },
  { id: 'rule-clear-for', field: 'clear_for' },
  { id: 'rule-remind-every', field: 'remind_every' },
  { id: 'rule-push', field: 'push' },
];

// The form's label of a rule field, for what the service says of it.
export function fieldLabel(field) {
  const labels = {
    name: '名称', market: '交易市场', spread: '差价的两个市场', above_yuan: '高于（人民币）', below_yuan: '低于（人民币）',
    above_usd: '高于（美元）', below_usd: '低于（美元）', above_percent: '超过（%）', move_percent: '涨跌超过（%）',
    within: '时间内', direction: '方向', quiet_for: '没有新报价达', hold_for: '持续多久后提醒', clear_for: '不成立多久后解除',
    remind_every: '再提醒的间隔', push: '推送地址',
  };
  return labels[field] || field;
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

function cell(row, text) {
  const td = document.createElement(row.children.length ? 'td' : 'th');
  if (!row.children.length) td.scope = 'row';
  td.textContent = text;
  row.appendChild(td);
  return td;
}

function button(text, label, onClick) {
  const b = document.createElement('button');
  b.type = 'button';
  b.textContent = text;
  b.setAttribute('aria-label', label);
  b.addEventListener('click', onClick);
  return b;
}

// The rules: as the service watches them (`alerts`, read by anyone) and, for
// the owner, as the file has them (`definitions`), each with its actions.
export function drawRules(alerts, definitions, owner, actions) {
  const watched = new Map((alerts ? alerts.rules : []).map((r) => [r.name, r]));
  const names = owner && definitions ? definitions.map((d) => d.name) : [...watched.keys()];
  for (const name of watched.keys()) if (!names.includes(name)) names.push(name);
  const rows = names.map((name) => {
    const rule = watched.get(name) || { name, state: 'inactive', text: '' };
    const row = document.createElement('tr');
    row.dataset.rule = name;
    row.className = rule.state;
    cell(row, name);
    cell(row, watched.has(name) ? stateText(rule) : '尚未读入');
    cell(row, rule.text || '');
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
    const td = cell(row, '还没有提醒规则。');
    td.colSpan = 4;
    rows.push(row);
  }
  document.querySelector('#rules tbody').replaceChildren(...rows);
  const error = alerts && alerts.file && alerts.file.error;
  $('rules-error').hidden = !error;
  $('rules-error').textContent = error ? `规则文件有错误：${error}（仍按上次读好的规则提醒）` : '';
}

// The recent alerts, newest first.
export function drawLog(alerts) {
  const items = (alerts ? alerts.log : []).slice(-20).reverse().map((entry) => {
    const li = document.createElement('li');
    li.textContent = `${time(entry.start)} ${entry.rule}：${entry.text}`
      + (entry.end ? `（${time(entry.end)} 已解除）` : '（仍在提醒）');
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
    const have = new Set([...select.options].map((o) => o.value));
    for (const name of names) if (!have.has(name)) select.add(new Option(name, name));
  }
}

function showKind(kind) {
  for (const group of document.querySelectorAll('#rule-form [data-kinds]'))
    group.hidden = !group.dataset.kinds.split(' ').includes(kind);
}

// The form with `rule` in it (a new one when null), shown.
export function openForm(rule) {
  const r = rule || {};
  const kind = kindOf(r);
  $('rule-form-title').textContent = rule ? `修改规则“${r.name}”` : '新建规则';
  $('rule-name').value = r.name || '';
  $('rule-kind').value = kind;
  if (r.market) $('rule-market').value = r.market;
  if (r.spread) [$('rule-spread-a').value, $('rule-spread-b').value] = r.spread;
  // A new spread is between two markets, not one market and itself.
  else if ($('rule-spread-b').value === $('rule-spread-a').value && $('rule-spread-b').options.length > 1)
    $('rule-spread-b').selectedIndex = $('rule-spread-a').selectedIndex === 0 ? 1 : 0;
  for (const f of FIELDS) {
    const applies = !f.kinds || f.kinds.includes(kind);
    $(f.id).value = applies && r[f.field] != null ? String(r[f.field]) : (f.id === 'rule-direction' ? 'either' : '');
  }
  showKind(kind);
  $('rule-form').hidden = false;
  $('rule-name').focus();
}

export function closeForm() {
  $('rule-form').hidden = true;
}

// The rule the form holds: the fields of its kind that are filled in.
export function formRule() {
  const kind = $('rule-kind').value;
  const rule = { name: $('rule-name').value.trim() };
  if (kind === 'spread') rule.spread = [$('rule-spread-a').value, $('rule-spread-b').value];
  else rule.market = $('rule-market').value;
  for (const f of FIELDS) {
    if (f.kinds && !f.kinds.includes(kind)) continue;
    const text = $(f.id).value.trim();
    if (text === '' || (f.field === 'direction' && text === 'either')) continue;
    rule[f.field] = f.number ? Number(text) : text;
  }
  return rule;
}

// The form shows the fields of the kind chosen.
export function followKindChoice() {
  $('rule-kind').addEventListener('change', () => showKind($('rule-kind').value));
}
