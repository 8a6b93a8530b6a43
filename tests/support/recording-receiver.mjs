// A push receiver that records: on a free port of 127.0.0.1 it answers every
// request as the receivers' services do when they accept a message, and
// appends what it got (method, path, body) to LOG, one line each. Its port is
// written to PORT_FILE once it listens.
//   node recording-receiver.mjs PORT_FILE LOG
import { createServer } from 'node:http';
import { appendFileSync, writeFileSync } from 'node:fs';

const [portFile, log] = process.argv.slice(2);
const server = createServer((request, response) => {
  let body = '';
  request.on('data', (chunk) => { body += chunk; });
  request.on('end', () => {
    appendFileSync(log, `${request.method} ${request.url} ${body.replace(/\s+/g, ' ').slice(0, 300)}\n`);
    response.writeHead(200, { 'Content-Type': 'application/json' });
    response.end('{"errcode": 0, "code": 0, "ok": true}');
  });
});
server.listen(0, '127.0.0.1', () => writeFileSync(portFile, String(server.address().port)));
