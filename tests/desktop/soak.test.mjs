// The real program kept busy: hundreds of asynchronous commands, job progress events, language changes and
// sign-out/sign-in cycles while exports run; WebKit then left alone long enough to release its script
// context (10 s without bridge traffic), and an exit while an export and commands are still running. GLib
// criticals are fatal; qrv must answer throughout and end with status 0.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startDisplay, launchApp, makeClip, waitFor, sleep, binDir, installStandInModel } from './harness.mjs';
import { startFakeServices, writePrefs, fakeOpener } from './fake-services.mjs';

let display;
let work;
let service;
let clip;
let longClip;

before(async () => {
  display = await startDisplay();
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'qrv-e2e-soak-'));
  service = await startFakeServices();
  clip = makeClip(path.join(work, 'clip.mp4'), { seconds: 2, size: '160x120', rate: 10 });
  longClip = makeClip(path.join(work, 'long.mp4'), { seconds: 20, size: '320x240', rate: 25 });
});

after(async () => {
  await service?.close();
  await display?.stop();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

function frames(file) {
  const out = execFileSync(path.join(binDir, 'ffprobe'), ['-v', 'error', '-select_streams', 'v:0', '-count_frames',
    '-show_entries', 'stream=width,height,nb_read_frames', '-of', 'json', file]);
  const s = JSON.parse(out).streams[0];
  return [s.width, s.height, Number(s.nb_read_frames)];
}

// Starts `count` asynchronous commands at once in the page (a third of them with a bad argument, answered
// by their task) and resolves with what came back: { answered, wrong } where `wrong` lists replies that
// are not what the command gives.
function burst(app, count) {
  return app.executeAsync(`
    const [clip, count] = arguments;
    const done = arguments[arguments.length - 1];
    const calls = [];
    for (let i = 0; i < count; i++) {
      const pick = i % 6;
      const call = pick === 0 ? ['probe_thumbs', { path: clip, count: 2 }, (v) => Array.isArray(v) && v.length === 2]
        : pick === 1 ? ['probe_content', { path: clip }, (v) => typeof v === 'string']
        : pick === 2 ? ['models_catalog', {}, (v) => v && Array.isArray(v.models)]
        : pick === 3 ? ['probe_thumbs', { path: clip, count: 'x' }, null]
        : pick === 4 ? ['updates_check', { ignoreSnooze: true }, (v) => v && typeof v === 'object']
        : ['make_proxy', {}, null];
      calls.push(window.__QRV__.invoke(call[0], call[1]).then(
        (v) => (call[2] && call[2](v) ? null : call[0] + ' answered ' + JSON.stringify(v)),
        (e) => (!call[2] && typeof e === 'string' ? null : call[0] + ' failed ' + String(e))));
      // Synchronous commands in between, answered on the spot.
      if (i % 10 === 0) {
        calls.push(window.__QRV__.invoke('prefs_get', {}).then(() => null, (e) => 'prefs_get ' + e));
        calls.push(window.__QRV__.invoke('next_export_path', { dir: '/tmp', stem: 'a', model: 'm', ext: 'mp4',
          reserved: [] }).then(() => null, (e) => 'next_export_path ' + e));
      }
    }
    Promise.all(calls).then((r) => done({ answered: r.length, wrong: r.filter(Boolean) }));`, [clip, count]);
}

// Starts an export with the stand-in model; its reply lands in window.__replies[jobId].
function startExport(app, jobId, input, output, trim) {
  return app.execute(`
    const [jobId, input, output, trim] = arguments;
    window.__QRV__.invoke('run_upscale', { jobId, input, output, modelName: 'stand-in', scale: 2, outW: arguments[4],
      outH: arguments[5], trimStart: trim ? trim[0] : null, trimEnd: trim ? trim[1] : null, codec: 'h264',
      audio: 'copy', fx: {} }).then((value) => { window.__replies[jobId] = { ok: true, value }; },
      (error) => { window.__replies[jobId] = { ok: false, error }; });`,
  [jobId, input, output, trim, input === longClip ? 640 : 320, input === longClip ? 480 : 240]);
}

const reply = (app, jobId) => waitFor(() => app.execute('return window.__replies[arguments[0]] || null;', [jobId]),
  { timeoutMs: 240000, what: `the reply of ${jobId}` });

function saveLanguage(app, code) {
  return app.executeAsync(`
    const done = arguments[arguments.length - 1];
    qrv.store.prefs.language = arguments[0];
    qrv.savePrefs().then(() => qrv.applyLanguage()).then(() => done(qrvI18n.locale), (e) => done('error: ' + e));`,
  [code]);
}

test('busy for a while, idle past the script context release, then ended during an export', async (t) => {
  const appData = fs.mkdtempSync(path.join(work, 'data-'));
  writePrefs(appData, service.base);
  installStandInModel(appData, work);
  service.manifest = JSON.parse(fs.readFileSync(path.join(appData, 'models.json'), 'utf8'));
  const opener = fakeOpener(path.join(work, 'opener'));
  const exports = path.join(work, 'exports');
  fs.mkdirSync(exports);
  const app = await launchApp({ display, appData, recordExit: true,
    env: { G_DEBUG: 'fatal-criticals', ...opener.env } });
  let closed = false;
  t.after(() => (closed ? null : app.close()));
  await app.waitForPage();
  await waitFor(() => app.execute("return !!window.qrv && qrv.store.ui.screen === 'activation';"),
    { what: 'the sign-in screen' });
  await app.execute(`
    window.__replies = {};
    window.__stages = {};
    window.__QRV__.listen('upscale-progress', (e) => {
      (window.__stages[e.payload.job_id] = window.__stages[e.payload.job_id] || []).push(e.payload.stage);
    });`);

  let commands = 0;
  let switches = 0;
  const languages = ['de', 'ja', 'es', 'ko', 'zh', 'en'];
  for (let cycle = 0; cycle < 4; cycle++) {
    const email = `soak${cycle}@example.com`;
    await app.executeAsync(`const done = arguments[arguments.length - 1];
      qrv.actions.sendCode(arguments[0]).then(() => qrv.actions.verifyCode(arguments[0], '123456')).then(() => done());`,
    [email]);
    assert.deepEqual(await app.execute('return [qrv.store.session.signedIn, qrv.store.session.email];'), [true, email]);

    const jobs = [`soak-${cycle}-a`, `soak-${cycle}-b`];
    await startExport(app, jobs[0], clip, path.join(exports, `${jobs[0]}.mp4`), [0.5, 1.5]);
    await startExport(app, jobs[1], clip, path.join(exports, `${jobs[1]}.mp4`), [0, 1]);
    for (let round = 0; round < 2; round++) {
      const result = await burst(app, 60);
      assert.deepEqual(result.wrong, []);
      commands += result.answered;
      const language = languages[switches++ % languages.length];
      assert.equal(await saveLanguage(app, language), language);
    }
    for (const job of jobs) {
      assert.deepEqual(await reply(app, job), { ok: true, value: path.join(exports, `${job}.mp4`) });
      assert.deepEqual(frames(path.join(exports, `${job}.mp4`)), [320, 240, 10]);
    }
    const stages = await app.execute('return window.__stages;');
    for (const job of jobs) assert.equal(stages[job].at(-1), 'done');

    await app.executeAsync('const done = arguments[arguments.length - 1]; qrv.actions.signOut().then(() => done());');
    assert.deepEqual(await app.execute('return [qrv.store.session.signedIn, qrv.store.ui.screen];'), [false, 'activation']);
  }
  assert.ok(commands >= 480, `${commands} commands`);

  // A call that stays open (a Google sign-in waiting for the browser) while nothing else crosses the bridge
  // for longer than WebKit keeps its idle script context; it is answered afterwards.
  await app.execute(`window.__QRV__.invoke('auth_google', {}).then((v) => { window.__google = { ok: true, v }; },
    (e) => { window.__google = { ok: false, e }; });`);
  await waitFor(() => opener.opened().length === 1, { what: 'the sign-in page to open' });
  await sleep(12000);
  assert.deepEqual(await app.invoke('auth_cancel', {}), { ok: true, value: null });
  const google = await waitFor(() => app.execute('return window.__google || null;'), { what: 'the cancelled sign-in' });
  assert.equal(google.ok, false);
  assert.deepEqual((await burst(app, 30)).wrong, []);
  await sleep(12000);
  assert.deepEqual(await app.invoke('app_version', {}), { ok: true, value: '0.2.0' });

  // Ended while an export runs and commands are in flight: the replies of the cancelled work come after
  // the event loop has ended.
  const last = path.join(exports, 'last.mp4');
  await startExport(app, 'soak-last', longClip, last, null);
  await waitFor(() => app.execute("return (window.__stages['soak-last'] || []).includes('processing');"),
    { timeoutMs: 120000, what: 'the last export to run' });
  await app.execute(`for (let i = 0; i < 40; i++) {
    window.__QRV__.invoke(i % 2 ? 'probe_thumbs' : 'models_catalog', { path: arguments[0], count: 2 }).catch(() => {});
  }`, [clip]);
  closed = true;
  await app.close({ keepAppData: true });
  assert.equal(await app.exitStatus(), 0, app.stderr());
  assert.deepEqual(fs.readdirSync(exports).filter((name) => name.startsWith('last')), []);
  assert.deepEqual(fs.readdirSync(path.join(appData, 'previews')), []);
  fs.rmSync(appData, { recursive: true, force: true });
});
