// The page's views: the table of markets, the choices of range and markets,
// and the two charts. They draw what they are given and fetch nothing.
import { PATHS, ago, axisTime, figure, legendTime, lineAmount, rangeLabel, spreadSummary } from './figures.js';

const $ = (id) => document.getElementById(id);

function cell(row, text, className) {
  const td = document.createElement(row.children.length ? 'td' : 'th');
  if (!row.children.length) td.scope = 'row';
  td.textContent = text; // names come from the network: text, never markup
  if (className) td.className = className;
  row.appendChild(td);
}

// The line at the top: whether the page hears the service, and whether any
// market it hears of is fresh ("实时更新中" only then).
let connected = false;
let markets = null; // the last board's
function sayConnection() {
  const fresh = markets && markets.some((m) => m.fresh);
  $('connection').textContent = !connected ? '与行情服务的连接中断，正在重连…'
    : !markets ? '已连接行情服务，正在等待行情…'
      : fresh ? '实时更新中'
        : markets.length ? '暂无新鲜行情：各交易市场的报价都已过时，正在等待新的报价…'
          : '暂无新鲜行情：正在等待各交易市场的报价…';
  $('connection').classList.toggle('lost', !connected);
  $('connection').classList.toggle('waiting', connected && !fresh);
}

export function showConnection(up) {
  connected = up;
  sayConnection();
}

// The markets as the service serves them now.
export function drawTable(board) {
  markets = board.markets;
  sayConnection();
  $('rate').textContent = `当前汇率（美元：人民币）= ${board.rate == null ? 'X' : board.rate}`;
  const rows = board.markets.map((m) => {
    const row = document.createElement('tr');
    row.dataset.market = m.name;
    cell(row, m.name);
    cell(row, figure(m.yuan));
    cell(row, figure(m.last));
    // Its best bid and ask (what selling and buying at once would take), while fresh.
    for (const key of ['bidYuan', 'askYuan']) cell(row, m.book && m.book[key] != null ? figure(m.book[key]) : '—');
    // A stale market's note is the service's, as the document gives it.
    for (const key of ['high', 'low', 'vol']) cell(row, m.fresh ? figure(m[key]) : m.stale, m.fresh ? '' : 'stale');
    cell(row, ago(board.now, m.time));
    cell(row, PATHS[m.path] || m.path);
    return row;
  });
  if (!rows.length) {
    const row = document.createElement('tr');
    cell(row, '还没有行情：正在等待各交易市场的报价…');
    row.firstChild.colSpan = 10;
    rows.push(row);
  }
  document.querySelector('#markets tbody').replaceChildren(...rows);
}

// The ranges as radio buttons, the first chosen; `chosen` hears a change.
export function drawRanges(ranges, chosen) {
  const fieldset = $('ranges');
  for (const [i, range] of ranges.entries()) {
    const label = document.createElement('label');
    const input = document.createElement('input');
    input.type = 'radio';
    input.name = 'range';
    input.value = range.name;
    input.checked = i === 0;
    input.addEventListener('change', () => chosen(range));
    label.append(input, ` ${rangeLabel(range.span)}`);
    fieldset.appendChild(label);
  }
}

// Adds markets not offered yet to the three lists; whether any was added.
export function offerMarkets(names) {
  const selects = [$('market'), $('spread-a'), $('spread-b')];
  let added = false;
  for (const [i, select] of selects.entries()) {
    const have = new Set([...select.options].map((o) => o.value));
    for (const name of names) {
      if (have.has(name)) continue;
      select.add(new Option(name, name));
      added = true;
    }
    if (select.selectedIndex < 0 && select.options.length) select.selectedIndex = 0;
    // The spread's second market differs from its first where it can.
    if (i === 2 && added && select.value === $('spread-a').value && select.options.length > 1) select.selectedIndex = 1;
  }
  return added;
}

export function chosenMarkets() {
  return { market: $('market').value, a: $('spread-a').value, b: $('spread-b').value };
}

export function chartWidth(id) {
  return Math.max(280, $(id).clientWidth - 2);
}

// The alerts' onsets (`onsets()`: {t: seconds, label}) as red lines over a
// chart's plot, where they fall in its range; each says what it marks.
function markOnsets(u, onsets) {
  for (const old of u.over.querySelectorAll('.onset')) old.remove();
  for (const { t, label, previewed } of onsets()) {
    if (t < u.scales.x.min || t > u.scales.x.max) continue;
    const mark = document.createElement('div');
    mark.className = previewed ? 'onset previewed' : 'onset';
    mark.style.left = `${u.valToPos(t, 'x')}px`;
    mark.title = label;
    mark.setAttribute('aria-label', label);
    u.over.appendChild(mark);
  }
}

// A chart over the range up to `now()`, with some room above and below its
// points, and the alerts' onsets marked.
function chart(id, series, data, old, range, now, onsets) {
  if (old) old.destroy();
  const element = $(id);
  const options = {
    width: chartWidth(id),
    height: Math.max(220, element.clientHeight - 2),
    scales: {
      x: { time: true, range: () => [now() - range.span, now()] },
      y: {
        range: (u, min, max) => {
          if (min == null) return [0, 1];
          const room = Math.max((max - min) * 0.1, Math.abs(max) * 0.0005, 1);
          return [min - room, max + room];
        },
      },
    },
    series: [{ label: '时间', value: (u, v) => legendTime(v) }, ...series],
    axes: [{ values: (u, ticks) => ticks.map((t) => axisTime(t, range.span)) }, { size: 80 }],
    legend: { live: true },
    plugins: [{ hooks: { draw: [(u) => markOnsets(u, onsets)] } }],
  };
  return new uPlot(options, data, element);
}

export function drawPrice(market, data, old, range, now, onsets) {
  const c = chart('price-chart', [{ label: `${market}（美元）`, stroke: '#1a73e8', width: 1.5 }], data, old, range, now,
                  onsets);
  const known = data[1].filter((v) => v != null);
  $('price-note').textContent = known.length
    ? `${market}，${rangeLabel(range.span)}，${known.length} 个点，最近 ${figure(known[known.length - 1])} 美元。`
    : `${market} 在${rangeLabel(range.span)}内还没有记录。`;
  $('price-chart').setAttribute('aria-label', $('price-note').textContent);
  return c;
}

export function priceFailed(message) {
  $('price-note').textContent = `无法取得历史数据：${message}`;
}

// The spread's columns with the line's, as the chart takes them: the
// last trades' spread, the book's, and the line.
export function spreadColumns(data) {
  const line = lineAmount($('spread-line').value);
  return [data[0], data[1], data[2], data[0].map(() => line)];
}

// Which prices the line and a rule made from it compare: 'last' or 'book'.
export function spreadPrices() {
  return $('spread-prices').value;
}

// The book's spread in words: A's best bid less B's best ask, and whether fees are in it.
function bookWords(a, b, feesIn) {
  return `${a} 买一价减 ${b} 卖一价（${feesIn ? '扣手续费后' : '未计手续费'}）`;
}

export function describeSpread(data, range, feesIn) {
  const { a, b } = chosenMarkets();
  const line = lineAmount($('spread-line').value);
  const onBook = spreadPrices() === 'book';
  const s = spreadSummary(onBook ? data[2] : data[1], line);
  let text;
  if (!s) {
    text = onBook ? `${rangeLabel(range.span)}内没有 ${a} 的买一价与 ${b} 的卖一价同时的记录。`
      : `${rangeLabel(range.span)}内没有 ${a} 与 ${b} 同时的报价。`;
  } else {
    text = `${onBook ? bookWords(a, b, feesIn) : `${a} 减 ${b}`}：最近 ${s.latest} 元，最高 ${s.max} 元，最低 ${s.min} 元。`;
    if (s.above != null) {
      const rule = onBook ? `当 ${a} 买一价高于 ${b} 卖一价 ${line} 元` : `当 ${a} 高于 ${b} ${line} 元`;
      text += ` 高于 ${line} 元的时间约占 ${s.above}%（规则“${rule}”会提醒）。`;
    }
  }
  $('spread-note').textContent = text;
  $('spread-chart').setAttribute('aria-label', text);
}

export function drawSpread(data, old, range, now, onsets, feesIn) {
  const { a, b } = chosenMarkets();
  const c = chart('spread-chart', [
    { label: `${a} − ${b}（成交价）`, stroke: '#c8102e', width: 1.5 },
    { label: `可成交差价（${feesIn ? '扣手续费后' : '未计手续费'}）`, stroke: '#0b8043', width: 1.5 },
    { label: '提醒线', stroke: '#5b6270', dash: [6, 4], width: 1 },
  ], spreadColumns(data), old, range, now, onsets);
  describeSpread(data, range, feesIn);
  return c;
}
