// A loopback stand-in for the maker's hosts (account service, catalogue, model files, release feed) and
// the files that make `qrv` start signed in. Listens on 127.0.0.1 only.
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { before, after } from 'node:test';

import { sleep, startDisplay } from './harness.mjs';

export const EMAIL = 'e2e@example.com';

// A model file's bytes: deterministic, `size` long.
export function modelBytes(size, seed = 1) {
  const out = Buffer.alloc(size);
  let x = seed >>> 0 || 1;
  for (let i = 0; i < size; i++) {
    x ^= x << 13; x >>>= 0; x ^= x >>> 17; x ^= x << 5; x >>>= 0;
    out[i] = x & 0xff;
  }
  return out;
}

export const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

// Starts the host. `files` maps a path to { bytes, chunk, delayMs }: the body is sent in pieces of
// `chunk` bytes with a pause between them, so a download takes a while. Resolves to
// { base, requests, setManifest(models), close() }.
export async function startFakeHost({ files = {} } = {}) {
  const requests = [];
  let manifest = { version: 1, models: [] };
  const server = http.createServer(async (req, res) => {
    requests.push(req.url);
    if (req.url === '/api/desktop/account') {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ email: EMAIL, userId: 'user-e2e' }));
      return;
    }
    if (req.url === '/models/manifest.json') {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify(manifest));
      return;
    }
    if (req.url === '/desktop/releases.json') {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ latest: '0.2.0', releases: [] }));
      return;
    }
    const file = files[req.url];
    if (!file) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': file.bytes.length });
    const chunk = file.chunk || file.bytes.length;
    for (let at = 0; at < file.bytes.length && !res.destroyed; at += chunk) {
      res.write(file.bytes.subarray(at, at + chunk));
      if (file.delayMs) await sleep(file.delayMs);
    }
    res.end();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    base,
    requests,
    setManifest(models) { manifest = { version: 1, models }; },
    close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }),
  };
}

// A signed-in application data folder whose addresses point at the fake host.
export function signedInAppData(dir, base, prefs = {}) {
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'session.json'), JSON.stringify({ token: 'e2e-token', email: EMAIL, user_id: 'user-e2e' }),
    { mode: 0o600 });
  fs.writeFileSync(path.join(dir, 'prefs.json'), JSON.stringify({
    manifest_url: `${base}/models/manifest.json`,
    releases_url: `${base}/desktop/releases.json`,
    site_url: base,
    share_usage_data: false,
    ...prefs,
  }));
}

// Wraps the page's command calls (the scripts call qrv.invoke at call time) so that each is counted, and
// records addresses instead of opening a browser. The bridge itself is frozen.
export const RECORD_CALLS = `
  if (!window.__calls) {
    const inner = qrv.invoke;
    window.__calls = [];
    window.__opened = [];
    qrv.invoke = (cmd, args) => { window.__calls.push([cmd, args]); return inner(cmd, args); };
    qrv.openUrl = (url) => { window.__opened.push(url); };
    const track = qrv.track;
    window.__tracked = [];
    qrv.track = (event, props) => { window.__tracked.push([event, props]); track(event, props); };
  }`;

// A screenshot once the page has painted its last change (two animation frames later).
export async function screenshotPainted(app, name) {
  await app.executeAsync('requestAnimationFrame(() => requestAnimationFrame(() => arguments[0]()));');
  return app.screenshot(name);
}

// For a test file: one display, one fake host and one scratch folder, started before its tests and ended
// after them. The returned record is filled in by the time the tests run.
export function sharedFixture(prefix) {
  const fixture = {};
  before(async () => {
    fixture.display = await startDisplay();
    fixture.host = await startFakeHost();
    fixture.work = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  });
  after(async () => {
    await fixture.host?.close();
    await fixture.display?.stop();
    if (fixture.work) fs.rmSync(fixture.work, { recursive: true, force: true });
  });
  return fixture;
}
