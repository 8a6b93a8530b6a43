// What the rule in the form would have done over the charts' range, asked of
// the service (POST /rules/preview) a moment after the fields stop changing:
// one question at a time, and only the answer to the newest is shown. With
// the owner's key, the question goes with it: the service keeps the owner a
// place of its own, whoever else keeps asking.
const $ = (id) => document.getElementById(id);

const Settle = 600; // ms without a change before asking
let timer = null;
let asked = 0;
let previewed = null; // the last answer's: {markets, onsets}

// A span of history in words: "7 天", "24 小时".
function spanWords(seconds) {
  const days = seconds / 86400;
  return days >= 2 && Number.isInteger(days) ? `${days} 天` : `${Math.round(seconds / 3600)} 小时`;
}

const hours = (seconds) => (seconds / 3600).toFixed(seconds > 0 && seconds < 360 ? 2 : 1);

function say(text, others = '') {
  $('rule-preview').textContent = text;
  $('rule-preview-others').textContent = others;
}

async function ask(rule, range, shown, key) {
  const mine = ++asked;
  say('正在按历史行情估算…');
  let answer;
  let body = {};
  try {
    answer = await fetch('/rules/preview', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', ...(key && { Authorization: `Bearer ${key}` }) },
      body: JSON.stringify({ rule, range: range.name }),
      cache: 'no-store',
    });
    body = await answer.json();
  } catch (error) {
    if (mine === asked) say(`无法估算：${error.message}`);
    return;
  }
  if (mine !== asked) return; // the form changed meanwhile: its own question is under way
  if (answer.status === 429) { // another preview is under way: ask again in a moment
    timer = setTimeout(() => ask(rule, range, shown, key), 1000);
    return;
  }
  if (answer.status === 503) { // stopped at its deadline: too much to play
    say(`无法估算：这条规则在 ${spanWords(range.span)}的历史上要算的太多，服务已停止估算。请选短一些的范围，或把 remind_every 设长一些（${body.error}）。`);
    previewed = null;
    shown();
    return;
  }
  if (!answer.ok) {
    say(`无法估算：服务认为这条规则有误（${body.error}）。`);
    previewed = null;
    shown();
    return;
  }
  previewed = { markets: rule.spread || [rule.market], onsets: body.events.filter((e) => e.event === 'onset') };
  shown();
  let text = `过去 ${spanWords(range.span)}会提醒 ${body.onsets} 次，共 ${hours(body.firingSeconds)} 小时`;
  if (body.byMinute) text += '（较早的部分按每分钟的最高、最低价估算）';
  const unknown = body.unknownCount ?? body.unknown.length;
  if (unknown) text += `；其中 ${unknown} 段时间没有行情，无法判断`;
  const others = body.others.map((o) => (o.hold_for ? `hold_for ${o.hold_for}：${o.onsets} 次` : `clear_for ${o.clear_for}：${o.onsets} 次`));
  say(`${text}。`, others.length ? `若改为 ${others.join('，')}。` : '');
}

// The onsets the form's rule would have had, as marks for a chart of
// `markets` (every one of them the rule's).
export function marksFor(markets) {
  if (!previewed || !markets.every((m) => previewed.markets.includes(m))) return [];
  return previewed.onsets.map((e) => ({ t: Date.parse(e.time) / 1000, label: `预估会提醒：${e.text}`, previewed: true }));
}

// Asks again whenever the form changes; `rule` gives the form's rule, `range`
// the charts' range; `shown` hears that marksFor changed; `missing` says
// what the rule lacks before it can be judged (null: nothing), and the
// service is asked nothing until it lacks nothing; `key` gives the owner's
// key (null: none).
export function followForm(rule, range, shown, missing, key = () => null) {
  const later = () => {
    clearTimeout(timer);
    const lacking = $('rule-form').hidden ? null : missing(rule());
    if ($('rule-form').hidden || !range() || lacking) {
      ++asked; // an answer under way is not shown
      previewed = null;
      shown();
      if (lacking) say(`还不能估算：${lacking}`);
      return;
    }
    timer = setTimeout(() => ask(rule(), range(), shown, key()), Settle);
  };
  $('rule-form').addEventListener('input', later);
  $('rule-form').addEventListener('change', later);
  return later;
}
