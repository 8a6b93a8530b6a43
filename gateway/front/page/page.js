// The quote service's page: the markets as they change (/events), a chart of
// one market's price and a chart of the spread between two markets in yuan
// (/history), with an optional line at the amount a spread rule would use.
// This is its one flow: the service's events to the board, the board to the
// views; the histories when a choice changes.
import { column, difference } from './figures.js';
import * as views from './views.js';

const $ = (id) => document.getElementById(id);

const state = {
  board: null,
  range: null, // of /history/ranges
  price: null, // uPlot
  spread: null,
  priceData: [[], []],
  spreadData: [[], []],
  reload: null,
};
const now = () => (state.board ? state.board.now : Date.now()) / 1000;

async function json(path) {
  const answer = await fetch(path);
  if (!answer.ok) throw new Error((await answer.json()).error || `HTTP ${answer.status}`);
  return answer.json();
}

const history = (market, range) => json(`/history?market=${encodeURIComponent(market)}&range=${range.name}`);

async function loadCharts() {
  const { market, a, b } = views.chosenMarkets();
  const range = state.range;
  if (!market || !a || !b || !range) return;
  try {
    const [h, ha, hb] = await Promise.all([history(market, range), history(a, range), history(b, range)]);
    if (range !== state.range) return; // asked again meanwhile
    state.priceData = column(h, 'close');
    state.price = views.drawPrice(market, state.priceData, state.price, range, now);
    state.spreadData = difference(column(ha, 'yuan'), column(hb, 'yuan'), ha.gap);
    state.spread = views.drawSpread(state.spreadData, state.spread, range, now);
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
    keep(state.spreadData);
    state.spread.setData(views.spreadColumns(state.spreadData));
    views.describeSpread(state.spreadData, state.range);
  }
}

function showBoard(board) {
  state.board = board;
  views.drawTable(board);
  if (views.offerMarkets(board.markets.map((m) => m.name))) loadCharts();
  else if (state.range && state.range.step < 60) extendLive(board);
}

for (const id of ['market', 'spread-a', 'spread-b']) $(id).addEventListener('change', loadCharts);
$('spread-line').addEventListener('input', () => {
  if (state.spread) state.spread.setData(views.spreadColumns(state.spreadData));
  if (state.range) views.describeSpread(state.spreadData, state.range);
});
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
