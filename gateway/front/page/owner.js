// The owner's key and the rules it may read and change. The key comes in the
// page's address after "#key=" (a browser never sends that part), is kept
// for this tab alone, and goes with each request of the rules as
// "Authorization: Bearer …". Without it the page shows the rules read-only.
const STORED = 'tikvora-owner-key';

// The key given in the address (then taken out of it) or kept for the tab, or null.
export function takeKey() {
  const given = location.hash.match(/(?:^#|&)key=([A-Za-z0-9_-]+)/);
  if (given) {
    sessionStorage.setItem(STORED, given[1]);
    history.replaceState(null, '', location.pathname + location.search);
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

// GET /rules: {version, rules, path, error?}.
export async function readRules(key) {
  return answerOf(await fetch('/rules', { headers: { Authorization: `Bearer ${key}` }, cache: 'no-store' }));
}

// PUT /rules: the whole list, if the file is still as read (`version`).
export async function writeRules(key, version, rules) {
  return answerOf(await fetch('/rules', {
    method: 'PUT',
    headers: { Authorization: `Bearer ${key}`, 'Content-Type': 'application/json', 'If-Match': `"${version}"` },
    body: JSON.stringify({ rules }),
    cache: 'no-store',
  }));
}
