// The owner's key and the rules it may read and change. The page's address
// carries a one-time code after "#code=" (a browser never sends that part),
// which the page exchanges for the key once; the key itself is never in an
// address, so the browser's history holds only a spent code. The key is kept
// for this tab alone and goes with each request of the rules as
// "Authorization: Bearer …". Without it the page shows the rules read-only.
const STORED = 'tikvora-owner-key';

// The key: exchanged for the code in the address (which is then taken out of
// it), or kept for the tab; null when there is none. `refused` says why a
// code was refused.
export async function takeKey(refused) {
  const given = location.hash.match(/(?:^#|&)code=([A-Za-z0-9_-]+)/);
  if (given) {
    history.replaceState(null, '', location.pathname + location.search);
    const answer = await fetch('/owner/key', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ code: given[1] }),
      cache: 'no-store',
    });
    if (answer.ok) sessionStorage.setItem(STORED, (await answer.json()).key);
    else refused();
  }
  return sessionStorage.getItem(STORED);
}

export function forgetKey() {
  sessionStorage.removeItem(STORED);
}

// An answer of the rules API: its status and its body.
async function answerOf(response) {
  let body = {};
  try {
    body = await response.json();
  } catch {
    body = { error: `HTTP ${response.status}` };
  }
  return { status: response.status, body };
}

// GET /rules: {version, rules, receivers, saved, path, error?}.
export async function readRules(key) {
  return answerOf(await fetch('/rules', { headers: { Authorization: `Bearer ${key}` }, cache: 'no-store' }));
}

// GET /alerts as the owner reads it: the rules file's mistake in the
// parser's full words (others have its line and the service's words alone).
export async function readAlerts(key) {
  return answerOf(await fetch('/alerts', { headers: { Authorization: `Bearer ${key}` }, cache: 'no-store' }));
}

// PUT /rules: `change` has the whole list of rules, and the whole list of
// `receivers` or the `fees` when they change; written if the file is still as
// read (`version`).
export async function writeRules(key, version, change) {
  return answerOf(await fetch('/rules', {
    method: 'PUT',
    headers: { Authorization: `Bearer ${key}`, 'Content-Type': 'application/json', 'If-Match': `"${version}"` },
    body: JSON.stringify(change),
    cache: 'no-store',
  }));
}

// POST /receivers/test: the service sends the receiver a test message; its
// answer says when it was asked ({receiver, asked}), and how the message
// fared comes with the alerts' next report.
export async function testReceiver(key, name) {
  return answerOf(await fetch('/receivers/test', {
    method: 'POST',
    headers: { Authorization: `Bearer ${key}`, 'Content-Type': 'application/json' },
    body: JSON.stringify({ receiver: name }),
    cache: 'no-store',
  }));
}

// POST /alerts/acknowledge or /alerts/snooze: `body` names the rule and, for a
// snooze, how long ({for: "1h"}) or its lifting ({lift: true}); the answer
// says what was done ({rule, text}) or why not ({error}).
export async function answerAlert(key, path, body) {
  return answerOf(await fetch(path, {
    method: 'POST',
    headers: { Authorization: `Bearer ${key}`, 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
    cache: 'no-store',
  }));
}
