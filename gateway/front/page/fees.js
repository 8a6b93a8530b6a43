// The owner's taker fees, a field per market: what spread rules on the book
// take off (each market's fee in percent, as the rules file's [fees] has it).
import { feeTyped } from './figures.js';

const $ = (id) => document.getElementById(id);

// Whether the fees are unknown: the rules file holds a mistake, so what it says of them is not known.
let unknown = false;

// A field for each market not shown yet, holding the fee the file has.
export function offerFees(markets, fees) {
  const fields = $('fees-fields');
  const shown = new Set([...fields.querySelectorAll('input')].map((i) => i.dataset.market));
  for (const market of markets.filter((m) => !shown.has(m))) {
    const label = document.createElement('label');
    const input = document.createElement('input');
    // Text, not a number field: a browser's number field drops "0,4" (a decimal comma) without a word.
    input.type = 'text';
    input.inputMode = 'decimal';
    input.autocomplete = 'off';
    input.disabled = unknown;
    input.dataset.market = market;
    input.placeholder = unknown ? '?' : '0';
    input.value = !unknown && fees[market] != null ? String(fees[market]) : '';
    label.append(`${market} `, input, ' %'); // names come from the network: text, never markup
    fields.appendChild(label);
  }
}

// Every field as the file has it (read again, or just written); none while
// the fees are unknown (never shown as 0).
export function showFees(fees) {
  for (const input of $('fees-fields').querySelectorAll('input')) {
    input.disabled = unknown;
    input.placeholder = unknown ? '?' : '0';
    input.value = !unknown && fees[input.dataset.market] != null ? String(fees[input.dataset.market]) : '';
  }
}

// The rules file's mistake in words ('' for none), said above the fees;
// `read`: the page read the file with it, so its fees are not known.
export function showFeesMistake(words, read) {
  unknown = Boolean(words && read);
  $('fees-mistake').hidden = !words;
  $('fees-mistake').textContent = !words ? ''
    : `${words}${read ? '在修正之前，本页不知道文件里的手续费，也不能保存。' : '修正之前不能保存手续费。'}`;
  $('fees-save').disabled = Boolean(words);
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
      showFeesNote(`没有保存：${wrong} 的手续费应是 0 到 100 之间（不含 100）的百分数，如 0.26 或 0,26`
                   + `（“${input.value.trim()}”不是）。`, true);
      input.focus();
      return;
    }
    save(fees);
  });
}
