import test from 'node:test';
import assert from 'node:assert/strict';
import { webModule } from './support.mjs';

const f = await webModule('js/lib/frames.mjs');

test('the exact rate of a probe rate text', () => {
  const cases = [['30000/1001', 30000 / 1001], ['25/1', 25], ['24', 24], ['30/0', 30], ['0/1', 30], ['x/y', 30],
    [undefined, 30], [null, 30], ['', 30]];
  for (const [text, want] of cases) assert.equal(f.exactRate(text), want, String(text));
});

test('one frame count: the probe\'s, else the duration at the rate, and never below 1', () => {
  const rate = 30000 / 1001;
  const cases = [[{ frames: 1080, durationSecs: 99 }, 1080], [{ frames: 0, durationSecs: 36.036 }, 1080],
    [{ durationSecs: 0 }, 1], [{}, 1], [null, 1]];
  for (const [input, want] of cases) assert.equal(f.frameCount(input, rate), want, JSON.stringify(input));
});

test('the last frame starts one frame before the end', () => {
  const rate = 30000 / 1001;
  assert.equal(f.lastFrameTime({ frames: 1080 }, rate), 1079 / rate);
  assert.equal(f.lastFrameTime({}, rate), 0);
});

test('a time goes to the start of its nearest frame, within the clip', () => {
  const rate = 30000 / 1001;
  const input = { frames: 1080 };
  const cases = [[0, 0], [0.01, 0], [20.03, 600 / rate], [36.036, 1079 / rate], [99, 1079 / rate], [-1, 0]];
  for (const [t, want] of cases) assert.equal(f.frameStart(input, rate, t), want, String(t));
  // A clip without a frame count or duration stays on its one frame rather than going before it.
  assert.equal(f.frameStart({}, rate, 3), 0);
});

test('times and frames map both ways at the exact rate', () => {
  const rate = 30000 / 1001;
  // [time, frame on screen, nearest frame]: a frame's own start, computed back from its number, stays on it.
  const cases = [[0, 0, 0], [600 / rate, 600, 600], [1001 / rate, 1001, 1001], [20.03, 600, 600], [20.05, 600, 601],
    [1 / rate - 0.0001, 0, 1]];
  for (const [t, at, nearest] of cases) {
    assert.equal(f.frameAt(rate, t), at, `frame at ${t}`);
    assert.equal(f.nearestFrame(rate, t), nearest, `nearest frame to ${t}`);
  }
  for (const frame of [0, 1, 599, 1079]) assert.equal(f.frameAt(rate, f.frameTime(rate, frame)), frame);
});

test('the video is put a tenth of a millisecond into the frame, and its position reads back as the time', () => {
  const input = { frames: 1080 };
  for (const t of [0, 1, 20.02]) {
    assert.equal(f.videoTime(input, t), t + 0.0001);
    assert.ok(Math.abs(f.timeOfVideo(input, f.videoTime(input, t)) - t) < 1e-12);
  }
  assert.equal(f.timeOfVideo(input, 0), 0);
  // A file played as it is whose picture starts 23 ms in: frame n is 23 ms on; its proxy starts at 0.
  const late = { frames: 75, playable: true, startSecs: 0.023 };
  assert.ok(Math.abs(f.videoTime(late, 1 / 25) - (0.023 + 0.04 + 0.0001)) < 1e-12);
  assert.ok(Math.abs(f.timeOfVideo(late, f.videoTime(late, 0.04)) - 0.04) < 1e-12);
  assert.equal(f.timeOfVideo(late, 0.01), 0);
  const proxied = { frames: 75, playable: false, startSecs: 0.023 };
  assert.equal(f.videoTime(proxied, 0), 0.0001);
});
