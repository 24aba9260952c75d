// The desktop program end to end: page, bridge, events, media server, window, exit clean-up.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { startDisplay, launchApp, makeClip, processesOf, waitFor, sleep, installWithProbeGate } from './harness.mjs';

let display;
let app;
let clipDir;
let clip;

before(async () => {
  display = await startDisplay();
  clipDir = fs.mkdtempSync(path.join(os.tmpdir(), 'qrv-e2e-clip-'));
  clip = makeClip(path.join(clipDir, 'clip one.mp4'));
  app = await launchApp({ display });
  await app.waitForPage();
});

after(async () => {
  await app?.close();
  await display?.stop();
  if (clipDir) fs.rmSync(clipDir, { recursive: true, force: true });
});

function get(url, headers = {}) {
  return new Promise((resolve, reject) => {
    const request = http.get(url, { headers }, (response) => {
      const chunks = [];
      response.on('data', (c) => chunks.push(c));
      response.on('end', () => resolve({ status: response.statusCode, headers: response.headers, body: Buffer.concat(chunks) }));
    });
    request.on('error', reject);
  });
}

test('the page comes from the asset table under its security policy', async () => {
  assert.equal(await app.execute('return location.href;'), 'qrv://app/index.html');
  assert.equal(await app.execute('return document.title;'), 'Qorvin');
  const sheetLoaded = await app.execute('return document.styleSheets.length > 0 && document.styleSheets[0].cssRules.length > 0;');
  assert.equal(sheetLoaded, true);
  assert.doesNotMatch(app.stderr(), /content security policy violation/);
  // The policy is in force: an inline script is refused and the refusal is reported.
  const ran = await app.executeAsync(`
    const done = arguments[arguments.length - 1];
    window.__inlineRan = false;
    document.addEventListener('securitypolicyviolation', () => done(window.__inlineRan), { once: true });
    const s = document.createElement('script');
    s.textContent = 'window.__inlineRan = true;';
    document.body.appendChild(s);`);
  assert.equal(ran, false);
  await waitFor(() => /content security policy violation: "script-src/.test(app.stderr()), { what: 'the violation line' });
});

test('sync, async, error and unknown-command round trips', async () => {
  assert.deepEqual(await app.invoke('app_version', {}), { ok: true, value: '0.2.0' });
  assert.deepEqual(await app.invoke('platform_info', {}), { ok: true, value: { os: 'linux', arch: 'x86_64' } });
  assert.deepEqual(await app.invoke('project_set', {}), { ok: false, type: 'string',
    error: 'invalid args `project` for command `project_set`: command project_set missing required key project' });
  assert.deepEqual(await app.invoke('auth_refresh', {}), { ok: true, value: null });
  assert.deepEqual(await app.invoke('auth_send_code', { code: 1 }), { ok: false, type: 'string',
    error: 'invalid args `email` for command `auth_send_code`: command auth_send_code missing required key email' });
  assert.deepEqual(await app.invoke('no_such_command', {}), { ok: false, type: 'string', error: 'command no_such_command not found' });
  assert.deepEqual(await app.invoke('App_version', {}), { ok: false, type: 'string', error: 'command App_version not found' });
});

test('20 concurrent async calls are each answered exactly once', async () => {
  const result = await app.executeAsync(`
    const done = arguments[arguments.length - 1];
    const counts = new Array(20).fill(0);
    const calls = counts.map((_, i) => window.__QRV__.invoke('auth_refresh', { n: i }).then(
      (v) => { counts[i] += 1; return v; }, (e) => { counts[i] += 1; return 'error: ' + e; }));
    Promise.all(calls).then((values) => setTimeout(() => done({ values, counts }), 300));`);
  assert.deepEqual(result.values, new Array(20).fill(null));
  assert.deepEqual(result.counts, new Array(20).fill(1));
});

test('the project is stored whole and read back', async () => {
  const project = { name: 'line\nbreak', tabs: [{ id: 1 }], ratio: 1.5 };
  assert.deepEqual(await app.invoke('project_set', { project }), { ok: true, value: null });
  assert.equal(fs.readFileSync(path.join(app.appData, 'project.json'), 'utf8'), JSON.stringify(project));
  assert.deepEqual(await app.invoke('project_get', {}), { ok: true, value: project });
});

test('an event reaches the page', async () => {
  await app.execute(`
    window.__events = [];
    window.__QRV__.listen('upscale-progress', (e) => window.__events.push(e));`);
  // The page asks for the previews folder first; that call is what creates it.
  const folder = await app.invoke('previews_dir', {});
  assert.equal(folder.ok, true, JSON.stringify(folder));
  const output = path.join(folder.value, 'job-e.mp4');
  const reply = await app.invoke('run_upscale', { jobId: 'job-e', input: clip, output, modelName: 'no-such-model',
    scale: 2, outW: 640, outH: 480, codec: 'h264', audio: 'none', fx: null });
  assert.equal(reply.ok, false);
  const events = await waitFor(() => app.execute('return window.__events.length ? window.__events : null;'),
    { what: 'an upscale-progress event' });
  assert.equal(events[0].event, 'upscale-progress');
  assert.equal(events[0].payload.job_id, 'job-e');
  assert.equal(events[0].payload.stage, 'loading_model');
});

// ffprobe may take its time (a slow disk, a large file): the window answers other commands while
// a probe runs. Here the probe is held at a gate by a stand-in ffprobe until the test lets it go.
test('the window answers other commands while a probe runs', async (t) => {
  const gated = installWithProbeGate();
  t.after(() => gated.remove());
  const held = await launchApp({ display, binary: gated.binary, env: gated.env });
  t.after(() => held.close());
  await held.waitForPage();
  await held.execute(`window.__probe = null;
    window.__QRV__.invoke('probe_video', { path: arguments[0], restoring: true }).then(
      (value) => { window.__probe = { ok: true, value }; }, (error) => { window.__probe = { ok: false, error }; });`,
  [clip]);
  await waitFor(() => gated.reached(), { what: 'the probe to reach the gate' });
  assert.deepEqual(await held.invoke('app_version', {}), { ok: true, value: '0.2.0' });
  assert.equal(await held.execute('return window.__probe;'), null);  // still held at the gate
  gated.release();
  const probe = await waitFor(() => held.execute('return window.__probe;'), { what: 'the probe to answer' });
  assert.equal(probe.ok, true, JSON.stringify(probe));
  assert.equal(probe.value.width, 320);
});

test('a probed clip plays through the media server; other requests get 404', async () => {
  const probe = await app.invoke('probe_video', { path: clip, restoring: false });
  assert.equal(probe.ok, true, JSON.stringify(probe));
  // Field order as the page sees it (WebDriver's own serialisation does not keep it).
  const keys = await app.executeAsync(`
    const done = arguments[arguments.length - 1];
    window.__QRV__.invoke('probe_video', { path: arguments[0], restoring: true }).then((v) => done(Object.keys(v)));`, [clip]);
  assert.deepEqual(keys, ['width', 'height', 'fps', 'duration_secs', 'total_frames', 'playable', 'codec', 'start_secs']);
  assert.equal(probe.value.width, 320);
  assert.equal(probe.value.playable, true);

  const src = await app.execute('return window.__QRV__.convertFileSrc(arguments[0]);', [clip]);
  assert.match(src, /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}\//);
  const played = await app.executeAsync(`
    const done = arguments[arguments.length - 1];
    const v = document.createElement('video');
    v.muted = true;
    v.src = arguments[0];
    document.body.appendChild(v);
    v.addEventListener('error', () => done({ error: v.error && v.error.code }));
    v.play().catch(() => {});
    const start = Date.now();
    (function poll() {
      if (v.readyState >= 2 && v.currentTime > 0.3) return done({ readyState: v.readyState, time: v.currentTime });
      if (Date.now() - start > 20000) return done({ timeout: true, readyState: v.readyState, time: v.currentTime });
      setTimeout(poll, 50);
    })();`, [src]);
  assert.ok(played.readyState >= 2 && played.time > 0.3, JSON.stringify(played));

  const url = new URL(src);
  const whole = await get(src);
  assert.equal(whole.status, 200);
  assert.equal(whole.body.length, fs.statSync(clip).size);
  const ranged = await get(src, { Range: 'bytes=10-19' });
  assert.equal(ranged.status, 206);
  assert.deepEqual(ranged.body, fs.readFileSync(clip).subarray(10, 20));
  const wrongToken = src.replace(/\/[0-9a-f]{32}\//, '/' + '0'.repeat(32) + '/');
  assert.equal((await get(wrongToken)).status, 404);
  assert.equal((await get(src, { Host: `localhost:${url.port}` })).status, 404);
  const notAllowed = path.join(clipDir, 'other.mp4');
  fs.copyFileSync(clip, notAllowed);
  assert.equal((await get(src.replace('clip%20one.mp4', 'other.mp4'))).status, 404);
  assert.equal((await get(`${url.origin}${url.pathname.split('/').slice(0, 2).join('/')}/etc/passwd`)).status, 404);
});

test('drag regions move the window and toggle maximisation; controls inside them keep their clicks', async () => {
  const moves = () => (app.stderr().match(/window: move drag from/g) || []).length;
  const toggles = () => (app.stderr().match(/window: (un)?maximize/g) || []).length;
  await app.execute(`
    const deep = document.createElement('div');
    deep.id = 'deep-region';
    deep.setAttribute('data-drag-region', 'deep');
    deep.innerHTML = '<p><span id="deep-child">text</span></p><input id="deep-input"><a id="deep-link" href="#">link</a>';
    document.body.appendChild(deep);
    window.__press = (selector, type) => {
      const node = document.querySelector(selector);
      const down = new MouseEvent(type, { bubbles: true, cancelable: true, button: 0, detail: 1 });
      node.dispatchEvent(down);
      return down.defaultPrevented;
    };`);
  // [selector, event, whether the window is asked to move or toggle]
  const cases = [
    ['.topbar-brand', 'mousedown', 'move'],
    ['.brand-logo', 'mousedown', 'move'],
    ['.topbar-crumbs', 'dblclick', 'toggle'],
    ['#deep-child', 'mousedown', 'move'],
    ['#view-modes button', 'mousedown', null],
    ['#deep-input', 'mousedown', null],
    ['#deep-link', 'mousedown', null],
    ['#screen', 'mousedown', null],
  ];
  for (const [selector, type, expected] of cases) {
    const before = { move: moves(), toggle: toggles() };
    const prevented = await app.execute('return window.__press(arguments[0], arguments[1]);', [selector, type]);
    if (expected) {
      await waitFor(() => (expected === 'move' ? moves() : toggles()) > before[expected], { what: `${type} on ${selector}` });
      assert.equal(prevented, true, selector);
    } else {
      await sleep(150);
      assert.deepEqual({ move: moves(), toggle: toggles() }, before, selector);
      assert.equal(prevented, false, selector);
    }
  }
  await app.execute("document.getElementById('deep-region').remove();");
});

test('navigation away and new windows are refused', async () => {
  await app.execute('location.href = "https://example.invalid/";');
  await sleep(500);
  assert.equal(await app.execute('return location.href;'), 'qrv://app/index.html');
  assert.equal(await app.execute('return window.open("qrv://app/index.html") === null;'), true);
  assert.ok(await app.execute('return !!window.__QRV__;'));
});

test('window_mode switches between the sign-in and the main layout', async () => {
  assert.deepEqual(await app.invoke('window_mode', { mode: 'activation' }), { ok: true, value: null });
  await waitFor(async () => {
    const [w, h] = await app.execute('return [window.innerWidth, window.innerHeight];');
    return w === 685 && h === 447;
  }, { what: 'the 685x447 layout' });
  assert.deepEqual(await app.invoke('window_mode', { mode: 'main' }), { ok: true, value: null });
  await waitFor(async () => {
    const [w, h] = await app.execute('return [window.innerWidth, window.innerHeight];');
    return w === 1366 && h === 767;
  }, { what: 'the 1366x767 layout' });
  // Let the resized page paint before the picture is taken.
  await app.executeAsync(`
    const done = arguments[arguments.length - 1];
    requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 500)));`);
  await app.screenshot('window');
});

test('caches are emptied at start and at exit; no child process is left', async () => {
  const appData = fs.mkdtempSync(path.join(os.tmpdir(), 'qrv-e2e-caches-'));
  try {
    fs.mkdirSync(path.join(appData, 'previews', 'keep'), { recursive: true });
    fs.writeFileSync(path.join(appData, 'previews', 'old.mp4'), 'x');
    fs.writeFileSync(path.join(appData, 'previews', 'keep', 'inner.mp4'), 'x');
    const second = await launchApp({ display, appData });
    try {
      await second.waitForPage();
      assert.deepEqual(fs.readdirSync(path.join(appData, 'previews')), ['keep']);
      assert.ok(fs.existsSync(path.join(appData, 'proxies')));
      fs.writeFileSync(path.join(appData, 'previews', 'made-now.mp4'), 'x');
      fs.writeFileSync(path.join(appData, 'proxies', 'p.mp4'), 'x');
      assert.ok(processesOf(appData, [second.driver.pid]).length > 0);
    } finally {
      await second.close();
    }
    await waitFor(() => processesOf(appData).length === 0, { what: 'every qrv process to end', timeoutMs: 10000 });
    assert.deepEqual(fs.readdirSync(path.join(appData, 'previews')), ['keep']);
    assert.ok(fs.existsSync(path.join(appData, 'previews', 'keep', 'inner.mp4')));
    assert.deepEqual(fs.readdirSync(path.join(appData, 'proxies')), []);
  } finally {
    fs.rmSync(appData, { recursive: true, force: true });
  }
});

test('SIGTERM takes the quit path: caches emptied, children ended', async () => {
  const appData = fs.mkdtempSync(path.join(os.tmpdir(), 'qrv-e2e-term-'));
  const third = await launchApp({ display, appData });
  try {
    await third.waitForPage();
    fs.writeFileSync(path.join(appData, 'previews', 'made-now.mp4'), 'x');
    const [qrv] = processesOf(appData, [third.driver.pid]).filter((p) => / --automation/.test(p.cmdline));
    assert.ok(qrv, 'qrv process found');
    process.kill(qrv.pid, 'SIGTERM');
    await waitFor(() => processesOf(appData, [third.driver.pid]).length === 0,
      { what: 'qrv and its children to end', timeoutMs: 10000 });
    assert.deepEqual(fs.readdirSync(path.join(appData, 'previews')), []);
  } finally {
    await third.close();
    fs.rmSync(appData, { recursive: true, force: true });
  }
});
