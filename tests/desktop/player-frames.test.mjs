// The frame the player shows, read back from the real window, against what the workspace names: the time
// code of a 30000/1001 clip deep into it, "Go to end" and the steps around the last frame, a seek the video
// drops, closing the inputs around the one on screen, and the timeline's fit after the window is sized anew.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { makeClip, waitFor } from './harness.mjs';
import { xdotool, pageCrop, rectOf, screenPoint, signedInWindow, numberedClip, pictureShows as showsFrame } from './window-pixels.mjs';

const RATE = 30000 / 1001;
const FRAMES = 1080;
const BITS = 11;

let session, app, win, display, work, numbered;

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'qrv-e2e-frames-'));
  numbered = numberedClip(path.join(work, 'numbered.mp4'), { rate: '30000/1001', frames: FRAMES, bits: BITS });
  session = await signedInWindow();
  ({ display, app, win } = session);
});

after(async () => {
  await session?.close();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

// Closes every input, imports `files` and waits until the numbered clip is on screen, wholly loaded.
async function openClips(files) {
  await app.execute("qrv.menuHandlers['file.close_all_inputs'](); qrv.store.ui.zoom = 'fit';");
  await app.executeAsync(`const done = arguments[arguments.length - 1];
    qrv.actions.importPaths(arguments[0]).then(() => done());`, [files]);
  await app.execute(`const i = qrv.store.project.inputs.findIndex((x) => x.name === 'numbered.mp4');
    if (qrv.store.project.activeInput !== i) { qrv.activateInput(i); qrv.render(); }`);
  await waitFor(() => app.execute(`const m = document.querySelector('#ws-player .pl-source');
    return qrv.activeInput().name === 'numbered.mp4' && m && m.readyState === 4 && m.networkState === m.NETWORK_IDLE;`),
  { timeoutMs: 60000, what: 'the numbered clip loaded' });
}

const pictureShows = (frame, what) => showsFrame(session, BITS, frame, what);

const timecode = () => app.execute("return document.getElementById('ws-timecode').textContent;");
const playheadFrame = () => app.execute('return Math.round(qrv.store.ui.playhead * qrv.player.fps(qrv.activeInput()));');

// The time code of frame `n` at 30 a second.
const codeOf = (n) => `00:00:${String(Math.floor(n / 30)).padStart(2, '0')}:${String(n % 30).padStart(2, '0')}`;

// A key pressed in the page (the workspace's own key listener), as WebDriver types it.
async function press(key, shift = false) {
  const keys = shift ? [{ type: 'keyDown', value: '\uE008' }, { type: 'keyDown', value: key }, { type: 'keyUp', value: key },
    { type: 'keyUp', value: '\uE008' }] : [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }];
  await app.command('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions: keys }] });
  await app.command('DELETE', '/actions');
}
const RIGHT = '\uE014';
const LEFT = '\uE012';

// A click as WebDriver gives it (the element in view and not covered).
async function clickElement(selector) {
  const found = await app.command('POST', '/element', { using: 'css selector', value: selector });
  await app.command('POST', `/element/${Object.values(found)[0]}/click`, {});
}

async function click(selector) {
  const r = await rectOf(app, selector);
  xdotool(display, ['mousemove', ...screenPoint(win, r.x + r.width / 2, r.y + r.height / 2), 'click', '1']);
}

test('deep into a 30000/1001 clip the time code names the frame the picture shows', async () => {
  await openClips([numbered]);
  const seen = [];
  for (const frame of [600, 750, 1000]) {
    await app.execute('qrv.player.seek(arguments[0]);', [frame / RATE]);
    await pictureShows(frame, `a seek to frame ${frame}`);
    seen.push([frame, await timecode()]);
  }
  // A step forward from there moves picture and time code on together.
  await press(RIGHT);
  await pictureShows(1001, 'a step forward');
  seen.push([1001, await timecode()]);
  assert.deepEqual(seen, [600, 750, 1000, 1001].map((f) => [f, codeOf(f)]));
});

test('"Go to end" shows the last frame and names it; every step after it moves the picture', async () => {
  await openClips([numbered]);
  await app.execute('qrv.player.seek(arguments[0]);', [500 / RATE]);
  await pictureShows(500, 'the start position');
  const moves = [
    ['Go to end', () => click('#ws-controls [data-act="toEnd"]'), FRAMES - 1],
    ['a step forward on the last frame', () => press(RIGHT), FRAMES - 1],
    ['a step back', () => press(LEFT), FRAMES - 2],
    ['Go to end again', () => click('#ws-controls [data-act="toEnd"]'), FRAMES - 1],
    ['a step back from the end', () => click('#ws-controls [data-act="stepBack"]'), FRAMES - 2],
    ['forward to Out without marks', () => press(RIGHT, true), FRAMES - 1],
    ['Go to start', () => click('#ws-controls [data-act="toStart"]'), 0],
  ];
  const seen = [];
  for (const [what, move, frame] of moves) {
    await move();
    await pictureShows(frame, what);
    await waitFor(async () => (await playheadFrame()) === frame, { what: `${what}: the playhead on frame ${frame}` });
    seen.push([what, await timecode()]);
  }
  assert.deepEqual(seen, moves.map(([what, , frame]) => [what, codeOf(frame)]));
  assert.equal(await app.execute("return document.querySelector('#ws-player .pl-source').seeking;"), false);
});

// Makes the source video drop the next seek asked of it, as WebKit's does with a seek that reaches its pause
// still under way: no new frame is drawn for it, ever. seeksAsked() counts the seeks asked since and ends this.
const dropNextSeek = () => app.execute(`const m = document.querySelector('#ws-player .pl-source');
  const own = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, 'currentTime');
  window.__seeks = 0;
  Object.defineProperty(m, 'currentTime', { configurable: true, get() { return own.get.call(this); },
    set(v) { if (window.__seeks++ > 0) own.set.call(this, v); } });`);
const seeksAsked = () => app.execute(`delete document.querySelector('#ws-player .pl-source').currentTime;
  return window.__seeks;`);

test('a seek that ends with no new frame drawn is made again until the picture shows its frame', async () => {
  await openClips([numbered]);
  const cases = [
    ['a seek while paused', async () => {
      await app.execute('qrv.player.seek(arguments[0]);', [600 / RATE]);
      return 600;
    }],
    ['a pause', async () => {
      await app.execute('qrv.actions.play();');
      await waitFor(() => app.execute('return qrv.store.ui.playhead >= arguments[0];', [700 / RATE]), { what: 'playback to pass frame 700' });
      await click('#ws-play');
      await waitFor(() => app.execute('return !qrv.store.ui.playing;'), { what: 'the pause' });
      return playheadFrame();
    }],
  ];
  const seen = [];
  for (const [what, move] of cases) {
    await app.execute('qrv.player.seek(arguments[0]);', [300 / RATE]);
    await pictureShows(300, `the start of ${what}`);
    await dropNextSeek();
    const frame = await move();
    // The video's own picture: a still of the last picture may cover it until its frame is presented.
    await waitFor(() => app.execute("return !document.querySelector('#ws-player .pl-still');"), { what: `${what}: the still to go` });
    await pictureShows(frame, what);
    seen.push([what, await timecode(), (await seeksAsked()) >= 2]);
  }
  assert.deepEqual(seen, [['a seek while paused', codeOf(600), true], ['a pause', seen[1][1], true]]);
});

test('closing another input leaves the video on screen as it was: the same clip, frame and zoom', async () => {
  const a = makeClip(path.join(work, 'a.mp4'), { seconds: 2, size: '320x240', rate: 25 });
  const c = makeClip(path.join(work, 'c.mp4'), { seconds: 2, size: '320x240', rate: 25 });
  await openClips([a, numbered, c]);
  await app.execute("qrv.actions.zoom('200'); qrv.player.seek(arguments[0]);", [300 / RATE]);
  await pictureShows(300, 'the position before closing');
  const state = () => app.execute(`return { names: qrv.store.project.inputs.map((i) => i.name),
    shown: qrv.activeInput().name, zoom: qrv.store.ui.zoom, timecode: document.getElementById('ws-timecode').textContent };`);

  // a, before the clip on screen, closed from its tile's menu in the Sources drawer: the clip after it must not
  // take its place.
  await clickElement('#ws-btn-sources');
  await waitFor(() => app.execute("return !!document.querySelector('.src-tile[data-index=\"0\"] [data-more]');"), { what: 'the Sources drawer' });
  await clickElement('.src-tile[data-index="0"] [data-more]');
  await waitFor(() => app.execute("return !!document.querySelector('.src-menu');"), { what: "the tile's menu" });
  await clickElement('.src-menu > div:nth-child(2)');
  await waitFor(async () => (await state()).names.length === 2, { what: 'a to close' });
  await pictureShows(300, 'closing a');
  assert.deepEqual(await state(), { names: ['numbered.mp4', 'c.mp4'], shown: 'numbered.mp4', zoom: '200', timecode: codeOf(300) });

  // c, after it: the clip on screen is then the only one and stays where it was.
  await app.execute('qrv.actions.closeInput(1);');
  await waitFor(async () => (await state()).names.length === 1, { what: 'c to close' });
  await pictureShows(300, 'closing c');
  assert.deepEqual(await state(), { names: ['numbered.mp4'], shown: 'numbered.mp4', zoom: '200', timecode: codeOf(300) });
  await app.execute("qrv.actions.zoom('fit'); qrv.closeDrawer(); qrv.render();");
});

test('at the Fit zoom the timeline fills its lane after every new window size', async () => {
  await openClips([numbered]);
  await app.execute("qrv.store.ui.tlZoom = 0; qrv.timeline.redraw();");
  const lane = () => app.execute(`const el = document.getElementById('ws-timeline');
    return { window: innerWidth, lane: el.clientWidth, strip: el.firstElementChild.offsetWidth };`);
  const seen = [];
  for (const [w, h] of [[1180, 700], [1600, 900], [1366, 767]]) {
    if (w === 1366) await app.execute("qrv.invoke('window_mode', { mode: 'main' });");
    else await app.command('POST', '/window/rect', { width: w, height: h });
    await waitFor(() => app.execute('return innerWidth === arguments[0];', [w]), { what: `the window ${w} px wide` });
    let now;
    await waitFor(async () => {
      now = await lane();
      return now.strip === now.lane;
    }, { timeoutMs: 30000, what: `the strip to fill the lane at ${w} px` }).catch(() => {});
    seen.push(now);
  }
  const wrong = seen.filter((s) => s.strip !== s.lane);
  assert.deepEqual(wrong, [], JSON.stringify(seen));
});
