import test from 'node:test';
import assert from 'node:assert/strict';
import { loadStrings, webModule } from './support.mjs';

loadStrings();
const r = await webModule('js/lib/resolution.mjs');
const fr = await webModule('js/lib/interpolation.mjs');

test('output size and model scale for each kind of choice', () => {
  const cases = [
    [{ w: 1920, h: 1080 }, '4x', null, [1, 2, 4], { scale: 4, outW: 7680, outH: 4320 }],
    [{ w: 1922, h: 1080 }, '4x', null, [1, 2, 4], { error: 'too_large' }],
    [{ w: 1280, h: 720 }, '3840x2160', null, [2, 4], { scale: 4, outW: 3840, outH: 2160 }],
    [{ w: 1280, h: 720 }, '3840x2160', null, [2], { scale: 2, outW: 3840, outH: 2160 }],
    [{ w: 2000, h: 1500 }, 'original', null, [4], { error: 'model_too_large' }],
    [{ w: 1080, h: 1920 }, '1920x1080', null, [1, 2, 4], { scale: 1, outW: 1080, outH: 1920 }],
    [{ w: 1280, h: 720 }, 'custom', { w: 1000, h: 480 }, [1, 2, 4], { scale: 1, outW: 852, outH: 480 }],
    [{ w: 1280, h: 720 }, 'custom', { w: 0, h: 0 }, [1, 2, 4], { scale: 1, outW: 1280, outH: 720 }],
    [{ w: 641, h: 481 }, 'original', null, [1, 2, 4], { scale: 1, outW: 641, outH: 481 }],
    [{ w: 641, h: 481 }, 'custom', null, [1, 2, 4], { scale: 1, outW: 638, outH: 480 }],
    [{ w: 640, h: 360 }, '2x', null, [4, 2], { scale: 2, outW: 1280, outH: 720 }],
    [{ w: 1080, h: 1920 }, '3840x2160', null, [2, 4], { scale: 2, outW: 2160, outH: 3840 }],
    [{ w: 1080, h: 1920 }, '7680x4320', null, [2, 4], { error: 'too_large' }],
    [{ w: 720, h: 480 }, '7680x4320', null, [2, 4], { scale: 4, outW: 6480, outH: 4320 }],
    [{ w: 320, h: 240 }, '1920x1080', undefined, undefined, { scale: 4, outW: 1440, outH: 1080 }],
    [{ w: 3000, h: 2000 }, '3840x2160', null, [2, 4], { scale: 2, outW: 3240, outH: 2160 }],
  ];
  for (const [input, choice, custom, scales, want] of cases) {
    assert.deepEqual(r.resolveScale(input, choice, custom, scales), want, `${input.w}x${input.h} ${choice}`);
  }
});

test('an unknown choice is a programming error', () => {
  assert.throws(() => r.resolveScale({ w: 10, h: 10 }, '5x', null, [1]), { message: 'unknown resolution 5x' });
});

test('resolution menu in order with its labels', () => {
  const opts = r.resolutionOptions({ w: 1280, h: 720 });
  assert.deepEqual(
    opts.map((o) => o.id),
    ['original', '2x', '4x', '640x480', '768x576', '1280x720', '1920x1080', '3840x2160', '7680x4320', 'custom'],
  );
  assert.equal(opts[0].label, '1280×720 (Original)');
  assert.equal(opts[1].label, '2x Upscale');
  assert.equal(opts[6].label, '1920×1080 (FHD)');
  assert.equal(opts[3].label, '640×480 (SD NTSC)');
  assert.equal(opts[9].label, 'Custom resolution');
});

test('frame rate and slow motion menus', () => {
  const rates = fr.frameRateOptions(30);
  assert.deepEqual(rates.map((o) => o.id), ['original', '24', '25', '30', '48', '50', '60', '120']);
  assert.equal(rates[0].label, '30 FPS (Original)');
  assert.equal(rates[7].label, '120 FPS');
  assert.deepEqual(fr.slowMotionOptions(), [
    { id: 'none', label: 'None' },
    { id: '2', label: '2x' },
    { id: '4', label: '4x' },
    { id: '8', label: '8x' },
  ]);
});

test('labels are read in the language of the moment', () => {
  const de = globalThis.QRV_I18N.de;
  const saved = de['common.none'];
  de['common.none'] = 'Keine';
  try {
    qrvI18n.setLocale('de');
    assert.equal(fr.slowMotionOptions()[0].label, 'Keine');
  } finally {
    de['common.none'] = saved;
    qrvI18n.setLocale('en');
  }
  assert.equal(fr.slowMotionOptions()[0].label, 'None');
});
