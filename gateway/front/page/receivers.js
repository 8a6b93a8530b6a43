// The owner's receivers: the named ways alerts reach a phone (a DingTalk or
// Feishu robot, WeCom, Bark, Telegram, Gotify, ntfy, a webhook), each with
// how its last push fared and a button that sends a test; and the form that
// adds one. The page is told a receiver's name, kind and host, never its
// address or secret: those go one way, into the rules file.
import { legendTime } from './figures.js';
import { button, cell } from './rules.js';

const $ = (id) => document.getElementById(id);

// Each kind as the rules file names it, in the page's words, with where its
// app gives the address and whether it takes a secret (where it signs) or a
// chat: the service's list (GET /rules' receiverKinds), none of the page's own.
let kinds = [];
// The fields of a receiver (GET /rules' receiverFields): the kinds that take
// each, whether it is secret, and its words. Each has its control in the
// form, receiver-NAME.
let fields = [];
export const kindLabel = (name) => (kinds.find((k) => k.name === name) || { label: name }).label;

const time = (iso) => legendTime(Date.parse(iso) / 1000);

// How a receiver's last push fared, in words ('' when it has sent none).
export function lastText(last) {
  if (!last) return '';
  const what = last.event === 'test' ? '测试消息' : '提醒';
  return last.ok ? `${time(last.time)} ${what}已送达` : `${time(last.time)} ${what}未送达：${last.reason}`;
}

// The receivers the rules file has, each with its last push as the service
// reports it (`reports`: /alerts' receivers) and its actions.
// Drawn anew only when something shown changed: a row replaced under the
// pointer would lose a click (the alerts' events come often).
// `mistake`: the words for the rules file's mistake ('' for none), and
// whether the page read the file with it (`read`): what receivers it has is
// not known then. Either way none can be added while it holds one.
let drawn = '';
export function drawReceivers(receivers, reports, actions, { words, read }) {
  $('receivers-mistake').hidden = !words;
  $('receivers-mistake').textContent = !words ? ''
    : `${words}${read ? '在修正之前，本页不知道文件里有哪些接收方，也不能添加或删除。' : '修正之前不能添加、删除或测试接收方。'}`;
  $('receiver-form').querySelector('fieldset').disabled = Boolean(words);
  const unknown = Boolean(words && read);
  const lastOf = new Map((reports || []).map((r) => [r.name, r.last]));
  const shown = JSON.stringify([unknown, receivers.map((r) => [r, lastText(lastOf.get(r.name))])]);
  if (shown === drawn) return;
  drawn = shown;
  if (unknown) {
    const row = document.createElement('tr');
    cell(row, '接收方暂不可知：规则文件有错误（见上）。').colSpan = 5;
    document.querySelector('#receivers tbody').replaceChildren(row);
    return;
  }
  const rows = receivers.map((r) => {
    const row = document.createElement('tr');
    row.dataset.receiver = r.name;
    cell(row, r.name);
    cell(row, kindLabel(r.kind) + (r.secret ? '（加签）' : ''));
    cell(row, r.host);
    const last = lastOf.get(r.name);
    cell(row, lastText(last)).className = last && !last.ok ? 'failed' : '';
    cell(row, '').append(button('发送测试', `向“${r.name}”发送测试消息`, () => actions.test(r.name)),
                         button('删除', `删除接收方“${r.name}”`, () => actions.remove(r.name)));
    return row;
  });
  if (!rows.length) {
    const row = document.createElement('tr');
    cell(row, '还没有接收方：提醒只在本机显示（和推送到规则里写的地址）。').colSpan = 5;
    rows.push(row);
  }
  document.querySelector('#receivers tbody').replaceChildren(...rows);
}

export function showReceiversNote(text, failed) {
  $('receivers-note').textContent = text;
  $('receivers-note').classList.toggle('error', Boolean(failed));
}

const control = (field) => $(`receiver-${field.name}`);
const takes = (field, kind) => field.kinds.includes(kind);

// The form's kind chosen: its hint, and the fields it takes.
function showKind() {
  const kind = kinds.find((k) => k.name === $('receiver-kind').value);
  if (!kind) return;
  $('receiver-hint').textContent = kind.hint;
  for (const field of fields) if (control(field)) control(field).closest('label').hidden = !takes(field, kind.name);
}

// The kinds and fields the service knows (GET /rules), offered in the form
// with the fields' words; the kind chosen stays chosen when they come again.
export function takeKinds(given, givenFields) {
  if (givenFields && JSON.stringify(givenFields) !== JSON.stringify(fields)) {
    fields = givenFields;
    for (const field of fields) {
      const e = control(field);
      if (!e) continue;
      e.closest('label').firstChild.textContent = `${field.label} `;
      e.title = field.hint || '';
      if (field.secret) e.type = 'password';
    }
    showKind();
  }
  if (!given || JSON.stringify(given) === JSON.stringify(kinds)) return;
  kinds = given;
  const chosen = $('receiver-kind').value;
  $('receiver-kind').replaceChildren(...kinds.map((k) => new Option(k.label, k.name)));
  if (kinds.some((k) => k.name === chosen)) $('receiver-kind').value = chosen;
  showKind();
}

export function setUpForm(onSubmit) {
  $('receiver-kind').addEventListener('change', showKind);
  $('receiver-form').addEventListener('submit', (event) => {
    event.preventDefault();
    onSubmit();
  });
}

// The receiver the form holds: the fields its kind takes; a secret one only where it is filled in.
export function formReceiver() {
  const kind = $('receiver-kind').value;
  const receiver = { name: $('receiver-name').value.trim() };
  for (const field of fields) {
    if (!takes(field, kind) || !control(field)) continue;
    const value = control(field).value.trim();
    if (value || !field.secret) receiver[field.name] = value;
  }
  return receiver;
}

// Emptied once added: the secret leaves the page.
export function clearForm() {
  $('receiver-name').value = '';
  for (const field of fields) if (control(field) && field.name !== 'kind') control(field).value = '';
}
