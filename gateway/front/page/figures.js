// The page's pure functions: figures and times as text, and the charts'
// series. Every yuan figure comes from the service, rounded as the
// program's table rounds: nothing here converts a currency.

// Where a market's figures come from.
export const PATHS = {
  stream: '实时推送',
  rest: '定时查询',
  'stream and rest': '推送与查询',
  demo: '模拟行情',
};

// A range's name on the page, from its span in seconds: "1小时", "24小时", "7天".
export function rangeLabel(seconds) {
  const days = seconds / 86400;
  if (days >= 2 && Number.isInteger(days)) return `${days}天`;
  return `${Math.round(seconds / 3600)}小时`;
}

// A figure as the service gives it (the quote document's own), or nothing.
export function figure(value) {
  return value == null ? '' : String(value);
}

function two(n) {
  return String(n).padStart(2, '0');
}

export function hhmm(ms) {
  const d = new Date(ms);
  return `${two(d.getHours())}:${two(d.getMinutes())}`;
}

// A time on a chart's axis: the hour and minute within a day, the month and day beyond.
export function axisTime(seconds, spanSeconds) {
  const d = new Date(seconds * 1000);
  return spanSeconds <= 86400 ? hhmm(d) : `${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

// A time in a chart's legend: month, day, hour, minute and second.
export function legendTime(seconds) {
  if (seconds == null) return '';
  const d = new Date(seconds * 1000);
  return `${two(d.getMonth() + 1)}-${two(d.getDate())} ${hhmm(d)}:${two(d.getSeconds())}`;
}

export function ago(now, ms) {
  const s = Math.max(0, Math.round((now - ms) / 1000));
  return s < 120 ? `${s} 秒前` : `${Math.round(s / 60)} 分钟前`;
}

// One column of a /history answer as chart columns: seconds, and a value or null (a gap).
export function column(history, name) {
  return [history.time.map((t) => t / 1000), history[name].slice()];
}

// Two series on the times of both, each at its last value no older than the
// gap that breaks a line (and none across a gap): their difference (or
// `combine` of them) where both are known.
export function difference(a, b, gapSeconds, combine = (x, y) => x - y) {
  const times = [...new Set([...a[0], ...b[0]])].sort((x, y) => x - y);
  const at = (series) => {
    let i = -1;
    return (t) => {
      while (i + 1 < series[0].length && series[0][i + 1] <= t) ++i;
      if (i < 0 || series[1][i] == null || t - series[0][i] > gapSeconds) return null;
      return series[1][i];
    };
  };
  const va = at(a);
  const vb = at(b);
  return [times, times.map((t) => {
    const x = va(t);
    const y = vb(t);
    return x == null || y == null ? null : combine(x, y);
  })];
}

// What selling on A at its best bid and buying on B at its best ask would
// take, in yuan, net of each market's taker fee (in percent): each side
// rounded to the yuan as the service's rules round it.
export function bookSpread(bidYuanA, askYuanB, feeA = 0, feeB = 0) {
  return Math.round(bidYuanA * (1 - feeA / 100)) - Math.round(askYuanB * (1 + feeB / 100));
}

// A fee typed in percent: a number from 0 to below 100, nothing for none
// (an empty field), or undefined when it is neither.
export function feeTyped(text) {
  const fee = numberTyped(text);
  return fee == null || (fee >= 0 && fee < 100) ? fee : undefined;
}

// A number as typed, with a decimal point or a decimal comma ("0.4", "0,4",
// "0，4"): the number, null for nothing typed, undefined for no number. A
// comma before three digits ("1,000") may group thousands: no number, said.
export function numberTyped(text) {
  const typed = text.trim();
  if (/^[+-]?0*[1-9]\d*[,，]\d{3}$/.test(typed)) return undefined;
  const t = typed.replace(/^([+-]?\d*)[,，]/, '$1.');
  if (t === '') return null;
  return /^[+-]?(\d+\.?\d*|\.\d+)$/.test(t) ? Number(t) : undefined;
}

// The amount typed for the spread's line, or null.
export function lineAmount(text) {
  const amount = Number(text);
  return text.trim() === '' || !Number.isFinite(amount) ? null : amount;
}

// What the spread's values say, with a line: the latest, highest and lowest,
// and the share of the time above the line (in whole percent).
export function spreadSummary(values, line) {
  const known = values.filter((v) => v != null);
  if (!known.length) return null;
  const summary = { latest: known[known.length - 1], max: Math.max(...known), min: Math.min(...known), above: null };
  if (line != null) summary.above = Math.round((100 * known.filter((v) => v > line).length) / known.length);
  return summary;
}
