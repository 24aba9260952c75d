import test from 'node:test';
import assert from 'node:assert/strict';
import { loadStrings, loadClassic } from './support.mjs';

loadStrings();
loadClassic('js/lib/models.js');
loadClassic('js/lib/esc.js');
const M = globalThis.qrvModels;

const catalogue = [
  { id: 'ultra', name: 'Ultra', description: 'Landscapes, animals and textures: most detail, to 4K', scales: [2, 4] },
  { id: 'faces', name: 'Faces', scales: [2] },
  { id: 'anime', name: 'Anime', description: 'Line art, text graphics and anime', scales: [4] },
  { id: 'web-video', name: 'Standard Fast', scales: [2] },
];
const noFaces = catalogue.filter((m) => m.id !== 'faces');

test('Auto routes by content class and stays under 8K', () => {
  const cases = [
    [{ content: 'graphic', w: 1920, h: 1080 }, catalogue, 'anime'],
    [{ content: 'graphic', w: 2560, h: 1440 }, catalogue, 'ultra'],
    [{ content: 'graphic', w: 0, h: 0 }, catalogue, 'anime'],
    [{ content: 'graphic' }, catalogue, 'anime'],
    [{ content: 'faces', w: 1920, h: 1080 }, catalogue, 'faces'],
    [{ content: 'faces', w: 1920, h: 1080 }, noFaces, 'ultra'],
    [{ content: 'faces', w: 4000, h: 2200 }, catalogue, 'ultra'],
    [{ content: 'natural', w: 1920, h: 1080 }, catalogue, 'ultra'],
    [{ content: null, w: 1920, h: 1080 }, catalogue, 'ultra'],
    [null, catalogue, 'ultra'],
  ];
  for (const [input, list, want] of cases) assert.equal(M.resolve('auto', input, list).id, want, JSON.stringify(input));
});

test('a graphic video runs a placeholder Anime when the list lacks it, at scale 1', () => {
  assert.deepEqual(M.resolve('auto', { content: 'graphic', w: 7680, h: 4320 }, []), { id: 'anime', name: 'anime' });
  assert.deepEqual(M.resolve('auto', { content: 'natural' }, []), { id: 'ultra', name: 'ultra' });
});

test('a chosen id runs that entry, or a placeholder of the same id', () => {
  assert.equal(M.resolve('web-video', { content: 'graphic' }, catalogue), catalogue[3]);
  assert.deepEqual(M.resolve('retired-x', {}, catalogue), { id: 'retired-x', name: 'retired-x' });
});

test('Auto is offered only with both core routes', () => {
  assert.equal(M.withAuto(catalogue)[0], M.AUTO);
  assert.equal(M.withAuto(catalogue).length, catalogue.length + 1);
  const noAnime = catalogue.filter((m) => m.id !== 'anime');
  assert.equal(M.withAuto(noAnime), noAnime);
  assert.deepEqual(M.withAuto([]), []);
});

test('file labels', () => {
  assert.equal(M.fileLabel({ id: 'ultra', name: 'Ultra' }), 'ultra');
  assert.equal(M.fileLabel({ id: 'web-video' }), 'web-video');
  assert.equal(M.fileLabel({ id: 'x', name: 'Standard Fast' }), 'standard-fast');
  assert.equal(M.fileLabel({ id: 'x', name: '** Turbo  (v2) **' }), 'turbo-v2');
});

test('catalogue texts are translated only while they equal the English text', () => {
  const de = globalThis.QRV_I18N.de;
  const saved = de['model.desc.ultra'];
  de['model.desc.ultra'] = 'Landschaften, Tiere und Texturen';
  try {
    qrvI18n.setLocale('de');
    assert.equal(M.describe(catalogue[0]), 'Landschaften, Tiere und Texturen');
    assert.equal(M.describe({ ...catalogue[0], description: 'New wording' }), 'New wording');
    assert.equal(M.name(catalogue[0]), 'Ultra');
    assert.equal(M.name({ id: 'face-detector', name: 'Face detector' }), de['model.name.face-detector']);
  } finally {
    de['model.desc.ultra'] = saved;
    qrvI18n.setLocale('en');
  }
});

test('a hostile catalogue name stays inert text, also inside a markup string', () => {
  const hostile = { id: 'evil', name: '<img src=x onerror=alert(1)>', description: '"><script>alert(2)</script>' };
  const escapedName = qrvEsc(M.name(hostile));
  assert.equal(escapedName, '&lt;img src=x onerror=alert(1)&gt;');
  assert.doesNotMatch(qrvEsc(M.describe(hostile)), /[<>"]/);
  const html = qrvI18n.html('adj.auto_uses', { model: M.name(hostile) });
  assert.equal(html, 'Auto uses <b>&lt;img src=x onerror=alert(1)&gt;</b> for this video.');
  assert.equal(qrvEsc(null), '');
  assert.equal(qrvEsc(`a&b'c`), 'a&amp;b&#39;c');
});
