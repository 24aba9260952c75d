// The workspace in the real program: importing a playable clip, one that needs a playback proxy and a
// broken file; the player plays, seeks and steps frame by frame; the timeline draws the clip; split and
// side-by-side views compare source and preview frame-accurately; the sources drawer and the input
// settings; a clip that becomes the active input starts afresh. Screenshots at the main window size are
// kept under build/test-artifacts/desktop/.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startDisplay, launchApp, makeClip, waitFor, binDir, artifactDir, installStandInModel } from './harness.mjs';

let display;
let app;
let work;
let logFile;
const clips = {};

const readLog = () => (fs.existsSync(logFile) ? fs.readFileSync(logFile, 'utf8') : '');

function ffmpeg(args) {
  execFileSync(path.join(binDir, 'ffmpeg'), ['-v', 'error', '-nostdin', '-y', ...args]);
}

before(async () => {
  display = await startDisplay();
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'qrv-e2e-ws-'));
  logFile = path.join(work, 'page.log');
  clips.good = makeClip(path.join(work, 'good clip.mp4'), { seconds: 3, size: '320x240', rate: 25 });
  // MPEG-4 part 2 in AVI at 30000/1001: probed fine, not playable by the web view, so it needs a proxy.
  clips.proxy = path.join(work, 'needs proxy.avi');
  ffmpeg(['-f', 'lavfi', '-i', 'testsrc2=size=320x240:rate=30000/1001', '-t', '2', '-c:v', 'mpeg4', '-q:v', '5',
    clips.proxy]);
  clips.broken = path.join(work, 'broken.mp4');
  fs.writeFileSync(clips.broken, Buffer.from('this is not a video at all\n'.repeat(40)));
  const appData = fs.mkdtempSync(path.join(work, 'data-'));
  installStandInModel(appData, work);
  app = await launchApp({ display, appData, env: { QRV_LOG: logFile } });
  await app.waitForPage();
  await waitFor(() => app.execute('return window.qrv && qrv.store.ui.screen'), { what: 'the first screen' });
  await waitFor(() => readLog().includes('dev: boot done'), { timeoutMs: 60000, what: 'the boot log line' });
  // The main layout at its real size, and no start dialog over the workspace.
  await app.execute(`
    qrv.invoke('window_mode', { mode: 'main' });
    if (qrv.store.prefs) qrv.store.prefs.show_edit_choice = false;
    else qrv.store.prefs = { show_edit_choice: false };`);
  await waitFor(() => app.execute('return innerWidth === 1366 && innerHeight === 767;'),
    { what: 'the main window size' });
});

after(async () => {
  // The program's standard error (WebKit's included) is kept beside the screenshots for a failed run.
  if (app) {
    fs.mkdirSync(artifactDir, { recursive: true });
    fs.writeFileSync(path.join(artifactDir, 'workspace-stderr.txt'), app.stderr());
  }
  await app?.close();
  await display?.stop();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

const master = `const m = document.querySelector('#ws-player .pl-stage .pl-source');`;

test('import: a playable clip, one that needs a proxy and a broken file, each with its status', async () => {
  const result = await app.executeAsync(`
    const done = arguments[arguments.length - 1];
    window.__proxyCalls = [];
    window.__renderLabels = [];
    const invoke = qrv.invoke;
    qrv.invoke = (cmd, args) => {
      if (cmd === 'make_proxy') window.__proxyCalls.push(args.path);
      if (cmd === 'menu_set_render_label') window.__renderLabels.push(args.label);
      return invoke(cmd, args);
    };
    qrv.actions.importPaths(arguments[0]).then((added) => done({
      added,
      screen: qrv.store.ui.screen,
      inputs: qrv.store.project.inputs.map((i) => [i.name, i.playable, i.fps, i.frames, i.thumbs.length]),
      active: qrv.store.project.activeInput,
      error: document.getElementById('workspace-error').textContent,
      errorShown: !document.getElementById('workspace-error').classList.contains('hidden'),
    }), (e) => done({ failed: String(e) }));`, [[clips.good, clips.proxy, clips.broken]]);
  assert.equal(result.added, 2);
  assert.equal(result.screen, 'workspace');
  assert.equal(result.active, 0);
  assert.deepEqual(result.inputs, [
    ['good clip.mp4', true, '25/1', 75, 10],
    ['needs proxy.avi', false, '30000/1001', 60, 10],
  ]);
  assert.ok(result.errorShown);
  assert.match(result.error, /^broken\.mp4: ./);

  // The playable clip plays straight from the media server: no proxy.
  const src = await waitFor(() => app.execute(`${master} return m && m.readyState >= 2 && m.currentSrc;`),
    { timeoutMs: 60000, what: 'the source video to load' });
  assert.match(src, /^http:\/\/127\.0\.0\.1:\d+\//);
  assert.deepEqual(await app.execute('return window.__proxyCalls;'), []);
  await app.screenshot('workspace-single');
});

test('the player plays, pauses, seeks and steps by one frame at the source rate', async () => {
  await app.execute('qrv.actions.play();');
  await waitFor(() => app.execute('return qrv.store.ui.playing && qrv.store.ui.playhead > 0.3;'),
    { timeoutMs: 60000, what: 'playback to move the playhead' });
  const playing = await app.execute(`${master} return { paused: m.paused, icon: !!document.querySelector('#ws-play svg path[stroke-width="2.4"]') };`);
  assert.deepEqual(playing, { paused: false, icon: true });
  await app.execute('qrv.actions.play();');
  const paused = await app.execute(`${master} return { paused: m.paused, playing: qrv.store.ui.playing };`);
  assert.equal(paused.paused, true);
  assert.equal(paused.playing, false);
  // Once its pause has taken effect, the video stands a tenth of a millisecond into the frame the playhead names.
  await waitFor(() => app.execute(`${master} return !m.seeking && Math.abs(m.currentTime - qrv.store.ui.playhead - 0.0001) < 1e-6;`),
    { what: 'the video a tenth of a millisecond into the frame the playhead names, after the pause' });

  await app.execute('qrv.player.seek(1);');
  await waitFor(() => app.execute(`${master} return !m.seeking && Math.abs(m.currentTime - 1) < 1e-3;`), { what: 'the seek' });
  assert.equal(await app.execute('return document.getElementById("ws-timecode").textContent;'), '00:00:01:00');
  await app.execute('qrv.actions.stepFwd();');
  const stepped = await app.execute(`${master} return [qrv.store.ui.playhead, document.getElementById("ws-timecode").textContent];`);
  assert.ok(Math.abs(stepped[0] - 1.04) < 1e-9);
  assert.equal(stepped[1], '00:00:01:01');
  // Past the end stops at the last frame.
  await app.execute('qrv.player.seek(99);');
  assert.equal(await app.execute('return qrv.store.ui.playhead;'), 74 / 25);
  await app.execute('qrv.player.seek(1);');
});

test('the timeline shows the clip: ruler, playhead at the frame, filmstrip, In and Out marks', async () => {
  const tl = await app.execute(`
    const el = document.getElementById('ws-timeline');
    const content = el.querySelector('.tl-content');
    const head = el.querySelector('.tl-playhead');
    return {
      width: el.clientWidth,
      content: content.getBoundingClientRect().width,
      labels: [...el.querySelectorAll('.tl-label')].map((l) => l.textContent),
      head: parseFloat(head.style.left),
      thumbs: el.querySelectorAll('.tl-film img').length,
    };`);
  // 75 frames fill the width at zoom 0: frame f sits at 24 + f * (width - 33) / 75.
  const ppf = (tl.width - 33) / 75;
  assert.ok(Math.abs(tl.content - (75 * ppf + 33)) < 1);
  assert.ok(Math.abs(tl.head - (24 + 25 * ppf)) < 0.01);
  assert.equal(tl.thumbs, 10);
  assert.equal(tl.labels[0], '00:00:00');
  assert.ok(tl.labels.includes('00:01:00'));

  // Pressing on the ruler seeks to the frame under the pointer.
  await app.execute(`
    const ruler = document.querySelector('#ws-timeline .tl-ruler');
    const left = document.querySelector('#ws-timeline .tl-content').getBoundingClientRect().left;
    const x = left + 24 + 50 * arguments[0];
    ruler.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, clientX: x, clientY: 10 }));
    window.dispatchEvent(new MouseEvent('mouseup', { bubbles: true, button: 0 }));`, [ppf]);
  assert.equal(await app.execute('return qrv.store.ui.playhead;'), 2);

  // I at 2 s, then O at 1.5 s removes the In mark; marks show on the timeline.
  await app.execute('qrv.actions.markIn(); qrv.player.seek(1.5); qrv.actions.markOut();');
  let trim = await app.execute('return qrv.store.project.inputs[0].trim;');
  assert.deepEqual(trim, { in: null, out: 1.5 });
  await app.execute('qrv.player.seek(0.5); qrv.actions.markIn();');
  trim = await app.execute('return qrv.store.project.inputs[0].trim;');
  assert.deepEqual(trim, { in: 0.5, out: 1.5 });
  const marks = await app.execute('return document.querySelectorAll("#ws-timeline .tl-mark").length;');
  assert.equal(marks, 2);
  // Fit: frames 12.5 -> 13 .. 38 fill the width, capped at the maximum of 16 px per frame.
  await app.execute('qrv.actions.timelineFit();');
  const fit = await app.execute('return [qrv.store.ui.tlZoom, qrv.store.ui.tlScroll];');
  assert.ok(fit[0] > 0 && fit[0] <= 1);
  await app.screenshot('workspace-marks');
  await app.execute('qrv.actions.clearInOut(); qrv.timeline.setZoom(0); qrv.player.seek(1);');
});

test('bare keys drive the transport only outside text fields', async () => {
  await app.execute('document.activeElement && document.activeElement.blur && document.activeElement.blur();');
  await app.execute(`document.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', code: 'ArrowRight', bubbles: true }));`);
  assert.ok(Math.abs(await app.execute('return qrv.store.ui.playhead;') - 1.04) < 1e-9);
  await app.execute(`document.dispatchEvent(new KeyboardEvent('keydown', { key: 'i', code: 'KeyI', bubbles: true }));`);
  assert.ok(Math.abs(await app.execute('return qrv.store.project.inputs[0].trim.in;') - 1.04) < 1e-9);
  await app.execute(`document.dispatchEvent(new KeyboardEvent('keydown', { key: 'R', code: 'KeyR', shiftKey: true, bubbles: true }));`);
  assert.deepEqual(await app.execute('return qrv.store.project.inputs[0].trim;'), { in: null, out: null });
  const typed = await app.execute(`
    const field = document.createElement('input');
    document.body.append(field);
    field.focus();
    field.dispatchEvent(new KeyboardEvent('keydown', { key: 'i', code: 'KeyI', bubbles: true }));
    field.remove();
    return qrv.store.project.inputs[0].trim.in;`);
  assert.equal(typed, null);
  await app.execute('qrv.player.seek(1);');
});

test('a source the web view cannot play gets exactly one proxy and then plays it', async () => {
  const first = await app.execute(`
    qrv.actions.nextVideo();
    return { active: qrv.store.project.activeInput, note: document.querySelector('#ws-player .pl-note')?.textContent,
             state: qrv.store.project.inputs[1].proxyState, playhead: qrv.store.ui.playhead };`);
  assert.deepEqual(first, { active: 1, note: 'Preparing playback…', state: 'making', playhead: 0 });
  await app.execute('qrv.player.sync(); qrv.player.sync();');
  const src = await waitFor(() => app.execute(`${master} return m && m.readyState >= 2 && m.currentSrc;`),
    { timeoutMs: 60000, what: 'the proxy to play' });
  const facts = await app.execute(`return { calls: window.__proxyCalls, input: qrv.store.project.inputs[1].proxyState,
    proxy: qrv.store.project.inputs[1].proxyPath, notes: document.querySelectorAll('#ws-player .pl-note').length };`);
  assert.deepEqual(facts.calls, [clips.proxy]);
  assert.equal(facts.input, 'ready');
  assert.equal(facts.notes, 0);
  assert.match(src, /^http:\/\/127\.0\.0\.1:\d+\//);
  assert.ok(fs.existsSync(facts.proxy));
  // 29.97 frames per second: one step is 1001/30000 s, labelled at 30.
  await app.execute('qrv.player.seek(1001 / 30000 * 30); qrv.actions.stepFwd();');
  const at = await app.execute('return [qrv.store.ui.playhead, document.getElementById("ws-timecode").textContent];');
  assert.ok(Math.abs(at[0] - (31 * 1001) / 30000) < 1e-9);
  assert.equal(at[1], '00:00:01:01');
  // Labels count at 30: frame 30 reads 00:01:00 and sits at 24 + 30 × ppf.
  const label = await app.execute(`const el = document.getElementById('ws-timeline');
    const l = [...el.querySelectorAll('.tl-label')].find((x) => x.textContent === '00:01:00');
    return l && [parseFloat(l.style.left), el.clientWidth];`);
  assert.ok(label);
  assert.ok(Math.abs(label[0] - (24 + 30 * ((label[1] - 33) / 60) + 1)) < 0.01);
  await app.screenshot('workspace-proxy');
  // Back to the first clip (Up wraps around the two inputs).
  await app.execute('qrv.actions.prevVideo();');
  assert.equal(await app.execute('return qrv.store.project.activeInput;'), 0);
});

// A real preview render of frames 25..50 (one second from 1 s) for a tab on the right pane that upscales
// x2 with a stand-in model, run by the page's own job runner.
async function showPreview() {
  return app.executeAsync(`
    const done = arguments[arguments.length - 1];
    const q = window.qrv;
    const s = q.store;
    let tab;
    if (typeof q.project.newTab === 'function' && typeof q.project.paneTab === 'function') {
      q.project.newTab('right');
      tab = q.project.paneTab('right');
    } else {
      // Until tabs and panes exist, the right pane shows the store's tab.
      tab = { id: 'tab-ws', name: 'Tab one', side: 'right', filters: q.project.defaultFilters(),
              codec: q.project.defaultCodec(s.prefs) };
      s.tab = tab;
      s.tabs = [tab];
      s.ui.panes = { left: 'original', right: tab.id };
      q.project.paneTab = (side) => (side === 'right' ? tab : { id: 'original', name: 'Original' });
      q.project.isOriginal = (x) => !x || x.id === 'original';
      q.project.hasFilter = (x) => !!x && x.id !== 'original' && x.filters.enhancement.on;
    }
    s.ui.activePane = 'right';
    tab.filters.enhancement.on = true;
    tab.filters.enhancement.model = 'stand-in';
    tab.filters.enhancement.resolution = '2x';
    s.prefs.preview_duration = '1s';
    q.player.seek(1);
    q.render();
    q.actions.renderPreview().then(() => done(tab.id), (e) => done('failed: ' + e));`);
}

test('split and side-by-side views compare source and preview at the same frame', async () => {
  const tabId = await showPreview();
  assert.doesNotMatch(tabId, /^failed/);
  const segs = await waitFor(() => app.execute(`const segs = qrv.previews.segments(arguments[0], qrv.store.project.inputs[0].path);
    return segs.length === 1 && segs[0].state === 'done' && segs;`, [tabId]), { timeoutMs: 120000, what: 'the finished preview' });
  assert.deepEqual([segs[0].start, segs[0].end, segs[0].timeScale], [25, 50, 1]);
  // Choosing "5 frames" in the Render length menu relabels the button and the native menu row.
  await app.execute(`document.getElementById('ws-render-menu').click();`);
  const lengths = await app.execute(`return [...document.querySelectorAll('.ctx-menu > *')].map((r) => r.textContent);`);
  assert.equal(lengths.length, 9);
  assert.equal(lengths[1], '\u2022  1s');
  await app.execute(`document.querySelectorAll('.ctx-menu > *')[0].click();`);
  const relabelled = await app.execute(`return [document.getElementById('ws-render-main').textContent, qrv.store.prefs.preview_duration,
    window.__renderLabels.at(-1)];`);
  assert.deepEqual(relabelled, ['Render Min', 'min', 'Render Min']);
  // The tab's cube lights up once it has a finished preview of the input.
  assert.equal(await app.execute(`return document.querySelector('[data-cube="' + arguments[0] + '"]').classList.contains('lit');`, [tabId]), true);
  await app.execute(`qrv.actions.setView('split');`);
  const split = await app.execute(`
    const stages = document.querySelectorAll('#ws-player .pl-stage');
    return { mode: qrv.store.ui.previewMode, stages: stages.length,
             layers: [...stages[0].querySelectorAll('.pl-layer')].map((l) => l.dataset.side),
             divider: !!stages[0].querySelector('.pl-divider'),
             strips: document.querySelectorAll('#ws-strips .ws-strip').length,
             tracks: [...document.querySelectorAll('#ws-timeline .tl-track')].map((t) => t.dataset.side),
             active: [...document.querySelectorAll('#view-modes [data-view]')].filter((b) => b.classList.contains('active')).map((b) => b.dataset.view) };`);
  assert.deepEqual(split, { mode: 'split', stages: 1, layers: ['left', 'right'], divider: true, strips: 2,
    tracks: ['left', 'right'], active: ['split'] });
  // The rendered range shows on the right pane's track.
  const bar = await app.execute(`const s = document.querySelector('#ws-timeline .tl-track[data-side="right"] .tl-seg');
    return s && [s.classList.contains('done'), s.style.background];`);
  assert.deepEqual(bar, [true, 'rgb(195, 253, 58)']);

  // Inside the range the right layer plays the preview at (t - start / rate).
  await app.execute('qrv.player.seek(1.4);');
  const inside = await waitFor(() => app.execute(`
    const v = document.querySelector('#ws-player .pl-layer[data-side="right"] video');
    return v && v.readyState >= 1 && Math.abs(v.currentTime - 0.4) < 0.011 && !v.seeking &&
      { shown: v.style.visibility, clip: v.parentNode.style.clipPath };`), { timeoutMs: 60000, what: 'the preview video at 0.4 s' });
  assert.equal(inside.shown, 'visible');
  assert.match(inside.clip, /^inset\(0px 0px 0px \d/);
  await app.screenshot('workspace-split');
  // Outside the range the source shows (the preview is hidden and keeps no media once out of reach).
  await app.execute('qrv.player.seek(2.5);');
  const outside = await app.execute(`const v = document.querySelector('#ws-player .pl-layer[data-side="right"] video');
    return [v.style.visibility, v.hasAttribute('src')];`);
  assert.deepEqual(outside, ['hidden', false]);

  await app.execute(`qrv.actions.setView('sbs');`);
  await app.execute('qrv.player.seek(1.2);');
  const sbs = await waitFor(() => app.execute(`
    const stages = [...document.querySelectorAll('#ws-player .pl-stage')];
    const sources = stages.map((s) => s.querySelector('.pl-source'));
    const v = stages[1] && stages[1].querySelector('.pl-layer video');
    const ready = sources.length === 2 && sources.every((s) => s.readyState >= 2 && !s.seeking) && v && v.readyState >= 1 && !v.seeking;
    return ready && { stages: stages.length, times: sources.map((s) => s.currentTime), preview: v.currentTime, shown: v.style.visibility };`),
  { timeoutMs: 60000, what: 'both pictures at 1.2 s' });
  assert.equal(sbs.stages, 2);
  assert.ok(sbs.times.every((x) => Math.abs(x - 1.2) < 0.011), JSON.stringify(sbs.times));
  assert.ok(Math.abs(sbs.preview - 0.2) < 0.011);
  assert.equal(sbs.shown, 'visible');
  await app.screenshot('workspace-sbs');

  await app.execute(`qrv.actions.setView('full');`);
  const full = await app.execute(`const ws = document.querySelector('.workspace');
    return [ws.classList.contains('full-preview'), getComputedStyle(document.getElementById('ws-sidebar')).display,
            getComputedStyle(document.getElementById('ws-timeline')).display, qrv.store.ui.previewMode];`);
  assert.deepEqual(full, [true, 'none', 'none', 'sbs']);
  await app.execute(`qrv.actions.setView('full'); qrv.actions.setView('single');`);
  assert.equal(await app.execute('return document.querySelectorAll("#ws-strips .ws-strip").length;'), 1);
});

test('the sources drawer lists the inputs, switches and closes them', async () => {
  clips.third = path.join(work, 'third clip.mp4');
  fs.copyFileSync(clips.good, clips.third);
  await app.executeAsync(`const done = arguments[arguments.length - 1];
    qrv.actions.importPaths([arguments[0]]).then(() => done());`, [clips.third]);
  await app.execute(`document.getElementById('ws-btn-sources').click();`);
  const drawer = await app.execute(`return { open: qrv.store.ui.drawer,
    tiles: [...document.querySelectorAll('#drawer-host .src-tile[data-index]')].map((t) => [t.textContent.trim(), t.classList.contains('active')]),
    on: document.getElementById('ws-btn-sources').classList.contains('on') };`);
  assert.deepEqual(drawer, { open: 'sources', on: true,
    tiles: [['good clip.mp4', true], ['needs proxy.avi', false], ['third clip.mp4', false]] });
  await app.screenshot('workspace-sources');
  // Up on the first of three wraps to the third; the playhead goes to 0.
  await app.execute(`qrv.player.seek(1); document.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowUp', code: 'ArrowUp', bubbles: true }));`);
  assert.deepEqual(await app.execute('return [qrv.store.project.activeInput, qrv.store.ui.playhead];'), [2, 0]);
  await app.execute(`document.querySelectorAll('#drawer-host .src-tile[data-index]')[1].click();`);
  assert.deepEqual(await app.execute('return [qrv.store.project.activeInput, qrv.store.ui.playhead];'), [1, 0]);
  // Closing the active second input makes the former third one active.
  await app.execute(`document.querySelector('#drawer-host [data-more="1"]').click();`);
  const rows = await app.execute(`return [...document.querySelectorAll('.src-menu > div')].map((r) => r.textContent);`);
  assert.deepEqual(rows, ['Show in folder', 'Close input', 'Close all inputs']);
  await app.execute(`document.querySelectorAll('.src-menu > div')[1].click();`);
  const left = await app.execute(`return [qrv.store.project.inputs.map((i) => i.name), qrv.store.project.activeInput, qrv.store.ui.screen];`);
  assert.deepEqual(left, [['good clip.mp4', 'third clip.mp4'], 1, 'workspace']);
});

test('input settings keep a rotation per input and reset it', async () => {
  await app.execute(`document.getElementById('input-settings-btn').click();`);
  assert.equal(await app.execute('return qrv.store.ui.dialog;'), 'input-settings');
  await app.execute(`document.querySelector('#dialog-host [data-rot="90"]').click();`);
  const lit = await app.execute(`return [qrv.store.project.inputs[1].rotation,
    [...document.querySelectorAll('#dialog-host [data-rot].on')].map((b) => b.dataset.rot)];`);
  assert.deepEqual(lit, [90, ['90']]);
  await app.screenshot('workspace-input-settings');
  await app.execute(`document.getElementById('input-reset').click();`);
  assert.equal(await app.execute('return qrv.store.project.inputs[1].rotation;'), 0);
  await app.execute(`document.getElementById('input-settings-btn').click();`);
  assert.equal(await app.execute('return qrv.store.ui.dialog;'), null);
});

test('a clip that becomes the active input starts at its first frame at the fit zoom, also after signing out and in', async () => {
  clips.fourth = path.join(work, 'fourth clip.mp4');
  fs.copyFileSync(clips.good, clips.fourth);
  const elsewhere = `qrv.player.seek(1.12); qrv.actions.zoom('200'); qrv.timeline.setZoom(0.6);
    return document.getElementById('ws-timecode').textContent;`;
  // What the workspace shows once the new clip's picture is loaded and laid out.
  const shown = async (name) => {
    await waitFor(() => app.execute(`${master}
      return innerWidth === 1366 && qrv.activeInput().name === arguments[0] && m && m.readyState >= 2 && !m.seeking;`, [name]),
    { what: `${name} loaded` });
    return app.executeAsync(`const done = arguments[arguments.length - 1];
      requestAnimationFrame(() => requestAnimationFrame(() => {
        ${master}
        const stage = m.closest('.pl-stage').getBoundingClientRect();
        const frame = m.closest('.pl-frame').getBoundingClientRect();
        const tl = document.getElementById('ws-timeline');
        done({ name: qrv.activeInput().name, playhead: qrv.store.ui.playhead, at: m.currentTime,
          timecode: document.getElementById('ws-timecode').textContent, zoom: document.getElementById('ws-zoom').textContent,
          fits: frame.width <= stage.width + 0.5 && frame.height <= stage.height + 0.5,
          timeline: [tl.scrollLeft, parseFloat(tl.querySelector('.tl-playhead').style.left)] });
      }));`);
  };
  const fresh = (name) => ({ name, playhead: 0, at: 0, timecode: '00:00:00:00', zoom: 'Fit %', fits: true, timeline: [0, 24] });

  assert.equal(await app.execute(elsewhere), '00:00:01:03');
  // Signed out, the emptied project saved, signed in again: another clip is imported.
  await app.executeAsync('const done = arguments[arguments.length - 1]; qrv.actions.signOut().then(() => done());');
  await waitFor(async () => {
    const saved = await app.invoke('project_get', {});
    return saved.ok && saved.value && saved.value.inputs.length === 0;
  }, { what: 'the emptied project saved' });
  await app.executeAsync(`const done = arguments[arguments.length - 1];
    qrv.actions.signedIn({ email: 'e2e@example.com' }).then(() => qrv.actions.importPaths(arguments[0])).then(() => done());`,
  [[clips.fourth, clips.good]]);
  assert.deepEqual(await shown('fourth clip.mp4'), fresh('fourth clip.mp4'));

  assert.equal(await app.execute(elsewhere), '00:00:01:03');
  await app.execute('qrv.actions.nextVideo();');
  assert.deepEqual(await shown('good clip.mp4'), fresh('good clip.mp4'));
  assert.equal(await app.execute('return qrv.store.ui.tlZoom;'), 0.6);
  await app.execute('qrv.timeline.setZoom(0);');
});

test('closing the last input leaves the empty screen; the page logged no script error', async () => {
  await app.execute(`qrv.menuHandlers['file.close_all_inputs']();`);
  const state = await app.execute(`return [qrv.store.ui.screen, qrv.store.project.inputs.length, qrv.store.project.activeInput,
    qrv.store.ui.drawer, qrv.player.root.querySelectorAll('video').length];`);
  assert.deepEqual(state, ['empty', 0, null, null, 0]);
  assert.doesNotMatch(readLog(), /^(error|rejection): /m);
  assert.doesNotMatch(app.stderr(), /content security policy violation/);
});
