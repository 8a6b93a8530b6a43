// The owner's taker fees, a field per market: what spread rules on the book
// take off (each market's fee in percent, as the rules file's [fees] has it).
import { feeTyped } from './figures.js';

const $ = (id) => document.getElementById(id);

// A field for each market not shown yet, holding the fee the file has.
export function offerFees(markets, fees) {
  const fields = $('fees-fields');
  const shown = new Set([...fields.querySelectorAll('input')].map((i) => i.dataset.market));
  for (const market of markets.filter((m) => !shown.has(m))) {
    const label = document.createElement('label');
    const input = document.createElement('input');
    input.type = 'number';
    input.min = '0';
    input.max = '99.99';
    input.step = 'any';
    input.inputMode = 'decimal';
    input.dataset.market = market;
    input.placeholder = '0';
    input.value = fees[market] != null ? String(fees[market]) : '';
    label.append(`${market} `, input, ' %'); // names come from the network: text, never markup
    fields.appendChild(label);
  }
}

// Every field as the file has it (read again, or just written).
export function showFees(fees) {
  for (const input of $('fees-fields').querySelectorAll('input'))
    input.value = fees[input.dataset.market] != null ? String(fees[input.dataset.market]) : '';
}

// The fees typed, as PUT /rules takes them ({market: percent}, none for an
// empty field), or the first market whose field is no fee.
function typedFees() {
  const fees = {};
  for (const input of $('fees-fields').querySelectorAll('input')) {
    const fee = feeTyped(input.value);
    if (fee === undefined) return { wrong: input.dataset.market, input };
    if (fee != null) fees[input.dataset.market] = fee;
  }
  return { fees };
}

export function showFeesNote(text, error = false) {
  $('fees-note').textContent = text;
  $('fees-note').classList.toggle('error', error);
}

// The form sent: `save` hears the fees typed, when each is a fee.
export function setUpForm(save) {
  $('fees-form').addEventListener('submit', (event) => {
    event.preventDefault();
    const { fees, wrong, input } = typedFees();
    if (wrong) {
      showFeesNote(`没有保存：${wrong} 的手续费应是 0 到 100 之间（不含 100）的百分数。`, true);
      input.focus();
      return;
    }
    save(fees);
  });
}
