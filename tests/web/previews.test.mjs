import test from 'node:test';
import assert from 'node:assert/strict';
import { loadStrings, webModule } from './support.mjs';

loadStrings();
const p = await webModule('js/lib/previews.mjs');

test('timecodes count frames at the exact rate and write them at the rounded rate', () => {
  const ntsc = 30000 / 1001;
  const cases = [
    [3661.5, 25, '01:01:01:13'],
    [1, 29.97, '00:00:01:00'],
    [0, 0, '00:00:00:00'],
    [2.5, undefined, '00:00:02:15'],
    [90000, 24, '25:00:00:00'],
    // Frame n of a 30000/1001 clip starts at n / rate and reads as frame n, however far into the clip.
    [600 / ntsc, ntsc, '00:00:20:00'],
    [750 / ntsc, ntsc, '00:00:25:00'],
    [1000 / ntsc, ntsc, '00:00:33:10'],
    [1079 / ntsc, ntsc, '00:00:35:29'],
    [107892 / ntsc, ntsc, '00:59:56:12'],
    [1000 / 23.976, 23.976, '00:00:41:16'],
    [1000 / 59.94, 59.94, '00:00:16:40'],
  ];
  for (const [secs, fps, want] of cases) assert.equal(p.timecode(secs, fps), want, `${secs}s at ${fps}`);
});

test('requested ranges follow the length, the playhead and the marks', () => {
  const pos = { frame: 100, frames: 1000, fps: 24, trimIn: null, trimOut: null };
  assert.deepEqual(p.requestRange('2s', pos), { start: 100, end: 148 });
  assert.deepEqual(p.requestRange('min', { ...pos, frame: 998 }), { start: 998, end: 1000 });
  for (const id of ['min', '1s', '30s', 'inout-less']) assert.equal(p.requestRange(id, { ...pos, frame: 1000 }), null);
  assert.deepEqual(p.requestRange('bogus', pos), { start: 100, end: 148 });
  assert.deepEqual(p.requestRange('5s', { ...pos, frame: -7 }), { start: 0, end: 120 });
  assert.deepEqual(p.requestRange('inout', { ...pos, trimOut: 300 }), { start: 0, end: 300 });
  assert.deepEqual(p.requestRange('inout', { ...pos, trimIn: 40 }), { start: 40, end: 1000 });
  assert.equal(p.requestRange('inout', { ...pos, trimIn: 300, trimOut: 300 }), null);
});

test('gaps leave out every covered part', () => {
  const want = { start: 0, end: 100 };
  const r = (start, end) => ({ start, end });
  assert.deepEqual(p.gaps(want, [r(20, 40), r(30, 60), r(80, 120)]), [r(0, 20), r(60, 80)]);
  assert.deepEqual(p.gaps(want, []), [r(0, 100)]);
  assert.deepEqual(p.gaps(want, [r(0, 100)]), []);
  assert.deepEqual(p.gaps(want, [r(50, 60), r(10, 20), r(20, 30), r(200, 300)]), [r(0, 10), r(30, 50), r(60, 100)]);
  assert.deepEqual(p.gaps(r(10, 20), [r(0, 15)]), [r(15, 20)]);
});

test('the segment at a frame is the first finished one holding it', () => {
  const segs = [
    { id: 'a', start: 0, end: 10, state: 'running' },
    { id: 'b', start: 5, end: 20, state: 'done' },
    { id: 'c', start: 0, end: 30, state: 'done' },
  ];
  assert.equal(p.segmentAt(segs, 7).id, 'b');
  assert.equal(p.segmentAt(segs, 2).id, 'c');
  assert.equal(p.segmentAt(segs, 20).id, 'c');
  assert.equal(p.segmentAt(segs, 30), null);
});

test('render button labels and the length menu', () => {
  assert.equal(p.buttonLabel('2s'), 'Render 2s');
  assert.equal(p.buttonLabel('min'), 'Render Min');
  assert.equal(p.buttonLabel('inout'), 'Render In to Out');
  assert.equal(p.buttonLabel('nope'), 'Render 2s');
  assert.deepEqual(p.DURATIONS.map((d) => d.id), ['min', '1s', '2s', '5s', '10s', '12s', '15s', '30s', 'inout']);
  assert.deepEqual(p.DURATIONS.map((d) => d.label).slice(0, 3), ['5 frames', '1s', '2s']);
});

test('stage texts', () => {
  assert.equal(p.stageText(undefined), 'Starting');
  assert.equal(p.stageText('loading_model'), 'Loading model...');
  assert.equal(p.stageText('processing'), 'Processing...');
  assert.equal(p.stageText('done'), 'Done');
  assert.equal(p.stageText('download::Ultra'), 'Downloading Ultra…');
  assert.equal(p.stageText('download:42:Ultra'), 'Downloading Ultra 42%');
  assert.equal(p.stageText('download:42:Face: v2'), 'Downloading Face: v2 42%');
  assert.equal(p.stageText('warming_up'), 'warming_up');
});

test('status texts of jobs in every state', () => {
  const cases = [
    [{ state: 'queued' }, 'Queued'],
    [{ state: 'running', frame: 0, total: 0 }, 'Starting'],
    [{ state: 'running', frame: 0, total: 0, stage: 'loading_model' }, 'Loading model...'],
    [{ state: 'running', frame: 100, total: 100 }, 'Finalizing'],
    [{ state: 'running', frame: 50, total: 100, etaSecs: 65.4, fps: 12.345 }, '1m 5s remaining (12.3fps)'],
    [{ state: 'running', frame: 50, total: 100 }, '0s remaining (0.0fps)'],
    [{ state: 'running', frame: 50, total: 100, etaSecs: 9, fps: 5, cancelRequested: true }, 'Cancelling…'],
    [{ state: 'running', frame: 0, total: 0, cancelRequested: true }, 'Cancelling…'],
    [{ state: 'done', elapsedSecs: 119.6 }, '2m 0s elapsed'],
    [{ state: 'done', elapsedSecs: 59.4 }, '59s elapsed'],
    [{ state: 'done' }, '0s elapsed'],
    [{ state: 'cancelled' }, 'Cancelled'],
    [{ state: 'error', error: 'Folder is not writable' }, 'Folder is not writable'],
    [{ state: 'error', error: 'disk on fire' }, 'disk on fire'],
    [{ state: 'error', error: null }, 'Failed'],
  ];
  for (const [job, want] of cases) assert.equal(p.exportStatus(job), want, JSON.stringify(job));
});

test('a known native error follows the interface language', () => {
  const table = globalThis.QRV_I18N.de;
  const saved = table['error.folder_not_writable'];
  table['error.folder_not_writable'] = 'Ordner ist nicht beschreibbar';
  try {
    qrvI18n.setLocale('de');
    assert.equal(p.exportStatus({ state: 'error', error: 'Folder is not writable' }), 'Ordner ist nicht beschreibbar');
  } finally {
    table['error.folder_not_writable'] = saved;
    qrvI18n.setLocale('en');
  }
});
