// Loopback stand-ins for the account service, the catalogue host and the release feed (127.0.0.1 only),
// a stand-in browser opener, and WebDriver element helpers for driving the page like a person does.
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

function readBody(request) {
  return new Promise((resolve) => {
    const chunks = [];
    request.on('data', (c) => chunks.push(c));
    request.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
  });
}

function sendJson(response, status, value) {
  const body = JSON.stringify(value);
  response.writeHead(status, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(body) });
  response.end(body);
}

const b64url = (bytes) => Buffer.from(bytes).toString('base64').replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');

// The account service, the model catalogue and the release feed on one loopback server. Every request is
// recorded in `calls` ({ method, path, query, headers, body }). Behaviour is steered through `service`:
//   service.code            the e-mail code that signs in (default '123456')
//   service.sendStatus      the next status answers of the code request (list, used up in order; default 200)
//   service.accounts        token -> { email, userId } that /api/desktop/account knows
//   service.accountAnswer   (token) => null | { status, body } | Promise of these, to answer otherwise
//   service.feed            the body of /releases.json (default: nothing newer)
//   service.routes          extra `${method} ${path}` -> (request, response, body) handlers
export async function startFakeServices() {
  const calls = [];
  const service = {
    code: '123456',
    sendStatus: [],
    accounts: new Map(),
    accountAnswer: null,
    feed: { latest: '0.0.1', releases: [] },
    manifest: { version: 1, models: [] },
    routes: {},
    calls,
    pkce: new Map(), // code -> code_challenge handed to the provider
    nextToken: 1,
  };

  function issueToken(email) {
    const token = `tok-${service.nextToken++}`;
    service.accounts.set(token, { email, userId: `user-${email}` });
    return token;
  }

  const server = http.createServer(async (request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    const body = await readBody(request);
    let json = null;
    try { json = body ? JSON.parse(body) : null; } catch { json = null; }
    const call = { method: request.method, path: url.pathname, query: Object.fromEntries(url.searchParams),
      headers: request.headers, body: json };
    calls.push(call);
    const key = `${request.method} ${url.pathname}`;
    try {
      if (service.routes[key]) return await service.routes[key](request, response, json, call);
      switch (key) {
        case 'POST /api/auth/email-otp/send-verification-otp': {
          const status = service.sendStatus.length ? service.sendStatus.shift() : 200;
          return sendJson(response, status, status === 200 ? { success: true } : { message: 'refused' });
        }
        case 'POST /api/auth/sign-in/email-otp':
          if (json && json.otp === service.code) {
            response.setHeader('set-cookie', `session=${encodeURIComponent(json.email)}; Path=/; HttpOnly`);
            return sendJson(response, 200, { ok: true });
          }
          return sendJson(response, 401, { message: 'invalid code' });
        case 'POST /api/desktop/token': {
          const cookie = /session=([^;]+)/.exec(request.headers.cookie || '');
          if (!cookie) return sendJson(response, 401, { message: 'no session' });
          return sendJson(response, 200, { token: issueToken(decodeURIComponent(cookie[1])) });
        }
        case 'GET /api/desktop/google': {
          // The stand-in provider: the person "signs in" at once and is sent back to the program.
          const { port, state, code_challenge: challenge } = call.query;
          const code = `g-${crypto.randomBytes(6).toString('hex')}`;
          service.pkce.set(code, challenge);
          response.writeHead(302, { location: `http://127.0.0.1:${port}/callback?code=${code}&state=${encodeURIComponent(state)}` });
          return response.end();
        }
        case 'POST /api/desktop/token/exchange': {
          const challenge = json ? service.pkce.get(json.code) : undefined;
          const proof = json ? b64url(crypto.createHash('sha256').update(String(json.code_verifier)).digest()) : '';
          if (!challenge || proof !== challenge) return sendJson(response, 401, { message: 'bad exchange' });
          service.pkce.delete(json.code);
          return sendJson(response, 200, { token: issueToken('gina@example.com') });
        }
        case 'GET /api/desktop/account': {
          const token = String(request.headers.authorization || '').replace(/^Bearer /, '');
          const special = service.accountAnswer ? await service.accountAnswer(token) : null;
          if (special) return sendJson(response, special.status, special.body);
          const account = service.accounts.get(token);
          if (!account) return sendJson(response, 401, { error: { code: 'unauthorized' } });
          return sendJson(response, 200, account);
        }
        case 'DELETE /api/desktop/token':
          return sendJson(response, 200, { ok: true });
        case 'GET /manifest.json':
          return sendJson(response, 200, service.manifest);
        case 'GET /releases.json':
          return sendJson(response, 200, service.feed);
        default:
          return sendJson(response, 404, { message: 'not found' });
      }
    } catch (e) {
      if (!response.headersSent) sendJson(response, 500, { message: String(e) });
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  service.base = `http://127.0.0.1:${server.address().port}`;
  service.close = () => new Promise((resolve) => {
    server.closeAllConnections?.();
    server.close(() => resolve());
  });
  service.callsTo = (p) => calls.filter((c) => c.path === p);
  return service;
}

// prefs.json that points every remote address at the fake services.
export function writePrefs(appData, base, extra = {}) {
  fs.mkdirSync(appData, { recursive: true });
  fs.writeFileSync(path.join(appData, 'prefs.json'), JSON.stringify({
    site_url: base,
    manifest_url: `${base}/manifest.json`,
    releases_url: `${base}/releases.json`,
    models_prompt_done: true,
    share_usage_data: false,
    ...extra,
  }, null, 2));
}

// A folder with an `xdg-open` that writes each address it is given to opened.txt instead of opening it.
export function fakeOpener(folder) {
  fs.mkdirSync(folder, { recursive: true });
  const script = path.join(folder, 'xdg-open');
  const log = path.join(folder, 'opened.txt');
  fs.writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`, { mode: 0o755 });
  return {
    env: { PATH: `${folder}:${process.env.PATH}` },
    opened: () => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8').split('\n').filter(Boolean) : []),
  };
}

// WebDriver element helpers (real clicks and key strokes through the driver).
export async function find(app, css) {
  const found = await app.command('POST', '/element', { using: 'css selector', value: css });
  return found[ELEMENT];
}
export async function click(app, css) {
  await app.command('POST', `/element/${await find(app, css)}/click`, {});
}
export async function type(app, css, text) {
  await app.command('POST', `/element/${await find(app, css)}/value`, { text });
}
export async function clear(app, css) {
  await app.command('POST', `/element/${await find(app, css)}/clear`, {});
}
