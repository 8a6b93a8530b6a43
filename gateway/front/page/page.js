// The quote service's page: the markets as they change (/events), a chart of
// one market's price and a chart of the spread between two markets in yuan
// (/history), with an optional line at the amount a spread rule would use.
'use strict';
(() => {
  const $ = (id) => document.getElementById(id);
  const HOUR = 3600 * 1000;
  const PATHS = {
    stream: '实时推送',
    rest: '定时查询',
    'stream and rest': '推送与查询',
    demo: '模拟行情',
  };
  const RANGES = { '1h': '1小时', '24h': '24小时', '7d': '7天', '30d': '30天' };
  const SPANS = { '1h': 3600, '24h': 86400, '7d': 7 * 86400, '30d': 30 * 86400 }; // seconds

  const state = {
    board: null,
    range: '1h',
    price: null, // uPlot
    spread: null,
    priceData: [[], []],
    spreadData: [[], []],
    reload: null,
  };

  // A yuan price as the program shows it: the dollar price at the rate,
  // rounded to the nearest yuan, halves to even.
  function yuan(dollars, rate) {
    const x = dollars * rate;
    const floor = Math.floor(x);
    const rest = x - floor;
    if (rest > 0.5) return floor + 1;
    if (rest < 0.5) return floor;
    return floor % 2 === 0 ? floor : floor + 1;
  }
  function figure(v) {
    return Number(v.toFixed(4)).toString();
  }
  function two(n) {
    return String(n).padStart(2, '0');
  }
  function hhmm(ms) {
    const d = new Date(ms);
    return `${two(d.getHours())}:${two(d.getMinutes())}`;
  }
  function ago(now, ms) {
    const s = Math.max(0, Math.round((now - ms) / 1000));
    return s < 120 ? `${s} 秒前` : `${Math.round(s / 60)} 分钟前`;
  }
  function cell(row, text, className) {
    const td = document.createElement(row.children.length ? 'td' : 'th');
    if (!row.children.length) td.scope = 'row';
    td.textContent = text; // names come from the network: text, never markup
    if (className) td.className = className;
    row.appendChild(td);
  }

  // --- the table

  function showBoard(board) {
    state.board = board;
    const rate = board.rate;
    $('rate').textContent = `当前汇率（美元：人民币）= ${rate == null ? 'X' : rate}`;
    const body = document.querySelector('#markets tbody');
    const rows = [];
    for (const m of board.markets) {
      const row = document.createElement('tr');
      row.dataset.market = m.name;
      cell(row, m.name);
      cell(row, rate == null ? '' : String(yuan(m.last, rate)));
      cell(row, figure(m.last));
      const stale = `过时于${hhmm(m.time)}`;
      for (const key of ['high', 'low', 'vol'])
        cell(row, m.fresh ? figure(m[key]) : stale, m.fresh ? '' : 'stale');
      cell(row, ago(board.now, m.time));
      cell(row, PATHS[m.path] || m.path);
      rows.push(row);
    }
    body.replaceChildren(...rows);
    listMarkets(board.markets.map((m) => m.name));
    if (state.range === '1h') extendLive(board);
  }

  function listMarkets(names) {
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
      if (i === 2 && added && select.value === $('spread-a').value && select.options.length > 1)
        select.selectedIndex = 1;
    }
    if (added) loadCharts();
  }

  // --- the charts

  // A time on the axis: the hour and minute within a day, the month and day beyond.
  function tick(seconds) {
    const d = new Date(seconds * 1000);
    return SPANS[state.range] <= 86400 ? hhmm(d) : `${two(d.getMonth() + 1)}-${two(d.getDate())}`;
  }

  function chart(element, series, data, old) {
    if (old) old.destroy();
    const width = Math.max(280, element.clientWidth - 2);
    const height = Math.max(220, element.clientHeight - 2);
    // The whole range, up to now, whatever the points; some room above and below them.
    const now = () => (state.board ? state.board.now : Date.now()) / 1000;
    const options = {
      width,
      height,
      scales: {
        x: { time: true, range: () => [now() - SPANS[state.range], now()] },
        y: {
          range: (u, min, max) => {
            if (min == null) return [0, 1];
            const room = Math.max((max - min) * 0.1, Math.abs(max) * 0.0005, 1);
            return [min - room, max + room];
          },
        },
      },
      series: [{}, ...series],
      axes: [{ values: (u, ticks) => ticks.map(tick) }, { size: 80 }],
      legend: { live: true },
    };
    return new uPlot(options, data, element);
  }

  async function history(market, range) {
    const answer = await fetch(`/history?market=${encodeURIComponent(market)}&range=${range}`);
    if (!answer.ok) throw new Error((await answer.json()).error || `HTTP ${answer.status}`);
    return answer.json();
  }

  // A market's closes as chart columns: seconds, and a value or null (a gap).
  function closes(h, value) {
    const t = [];
    const v = [];
    for (let i = 0; i < h.time.length; ++i) {
      t.push(h.time[i] / 1000);
      v.push(h.close[i] == null ? null : value(h.close[i], h.rate[i]));
    }
    return [t, v];
  }

  // Two series on the times of both, each at its last value no older than a
  // few steps (and none across a gap): their difference where both are known.
  function difference(a, b, stepSeconds) {
    const tolerance = Math.max(2 * stepSeconds, 150);
    const times = [...new Set([...a[0], ...b[0]])].sort((x, y) => x - y);
    const at = (series) => {
      let i = -1;
      return (t) => {
        while (i + 1 < series[0].length && series[0][i + 1] <= t) ++i;
        if (i < 0 || series[1][i] == null || t - series[0][i] > tolerance) return null;
        return series[1][i];
      };
    };
    const va = at(a);
    const vb = at(b);
    const out = [];
    for (const t of times) {
      const x = va(t);
      const y = vb(t);
      out.push(x == null || y == null ? null : x - y);
    }
    return [times, out];
  }

  function lineAt(data) {
    const amount = Number($('spread-line').value);
    const line = $('spread-line').value.trim() === '' || !Number.isFinite(amount) ? null : amount;
    return [data[0], data[1], data[0].map(() => line)];
  }

  function describeSpread() {
    const [, values, line] = lineAt(state.spreadData);
    const known = values.filter((v) => v != null);
    const a = $('spread-a').value;
    const b = $('spread-b').value;
    if (!known.length) {
      $('spread-note').textContent = `${RANGES[state.range]}内没有 ${a} 与 ${b} 同时的报价。`;
      return;
    }
    let text = `${a} 减 ${b}：最近 ${known[known.length - 1]} 元，最高 ${Math.max(...known)} 元，最低 ${Math.min(...known)} 元。`;
    if (line[0] != null) {
      const above = known.filter((v) => v > line[0]).length;
      text += ` 高于 ${line[0]} 元的时间约占 ${Math.round((100 * above) / known.length)}%（规则“当 ${a} 高于 ${b} ${line[0]} 元”会提醒）。`;
    }
    $('spread-note').textContent = text;
    $('spread-chart').setAttribute('aria-label', text);
  }

  function drawSpread() {
    state.spread = chart(
      $('spread-chart'),
      [
        { label: `${$('spread-a').value} − ${$('spread-b').value}（人民币）`, stroke: '#c8102e', width: 1.5 },
        { label: '提醒线', stroke: '#5b6270', dash: [6, 4], width: 1 },
      ],
      lineAt(state.spreadData),
      state.spread,
    );
    describeSpread();
  }

  async function loadCharts() {
    const market = $('market').value;
    const a = $('spread-a').value;
    const b = $('spread-b').value;
    if (!market || !a || !b) return;
    const range = state.range;
    try {
      const [h, ha, hb] = await Promise.all([history(market, range), history(a, range), history(b, range)]);
      if (range !== state.range) return; // asked again meanwhile
      state.priceData = closes(h, (close) => close);
      state.price = chart(
        $('price-chart'),
        [{ label: `${market}（美元）`, stroke: '#1a73e8', width: 1.5 }],
        state.priceData,
        state.price,
      );
      const points = state.priceData[1].filter((v) => v != null).length;
      $('price-note').textContent = points
        ? `${market}，${RANGES[range]}，${points} 个点，最近 ${figure(state.priceData[1].filter((v) => v != null).pop())} 美元。`
        : `${market} 在${RANGES[range]}内还没有记录。`;
      $('price-chart').setAttribute('aria-label', $('price-note').textContent);
      state.spreadData = difference(closes(ha, yuan), closes(hb, yuan), ha.step);
      drawSpread();
    } catch (error) {
      $('price-note').textContent = `无法取得历史数据：${error.message}`;
    }
    clearInterval(state.reload);
    // Longer ranges move by the minute; the last hour moves with every event.
    if (range !== '1h') state.reload = setInterval(loadCharts, 60 * 1000);
  }

  // The last hour, extended by each event.
  function extendLive(board) {
    const byName = new Map(board.markets.map((m) => [m.name, m]));
    const t = board.now / 1000;
    const from = t - HOUR / 1000;
    const keep = (data) => {
      while (data[0].length && data[0][0] < from) data.forEach((column) => column.shift());
    };
    const m = byName.get($('market').value);
    if (state.price && m) {
      state.priceData[0].push(t);
      state.priceData[1].push(m.fresh ? m.last : null);
      keep(state.priceData);
      state.price.setData(state.priceData);
    }
    const a = byName.get($('spread-a').value);
    const b = byName.get($('spread-b').value);
    if (state.spread && a && b && board.rate != null) {
      state.spreadData[0].push(t);
      state.spreadData[1].push(a.fresh && b.fresh ? yuan(a.last, board.rate) - yuan(b.last, board.rate) : null);
      keep(state.spreadData);
      state.spread.setData(lineAt(state.spreadData));
      describeSpread();
    }
  }

  // --- wiring

  for (const radio of document.querySelectorAll('input[name=range]')) {
    radio.addEventListener('change', () => {
      state.range = radio.value;
      loadCharts();
    });
  }
  for (const id of ['market', 'spread-a', 'spread-b']) $(id).addEventListener('change', loadCharts);
  $('spread-line').addEventListener('input', drawSpread);
  new ResizeObserver(() => {
    for (const [c, id] of [[state.price, 'price-chart'], [state.spread, 'spread-chart']])
      if (c) c.setSize({ width: Math.max(280, $(id).clientWidth - 2), height: c.height });
  }).observe($('price-chart'));

  const events = new EventSource('/events');
  events.onopen = () => {
    $('connection').textContent = '实时更新中';
    $('connection').classList.remove('lost');
  };
  events.onerror = () => {
    $('connection').textContent = '与行情服务的连接中断，正在重连…';
    $('connection').classList.add('lost');
  };
  events.onmessage = (event) => showBoard(JSON.parse(event.data));
})();
