// The five translated string tables against the English source: same keys, placeholders, plural shapes
// and markup, no English left over, and the fixed texts every language must carry.
import test from 'node:test';
import assert from 'node:assert/strict';
import { loadStrings, loadClassic, LOCALES } from './support.mjs';

loadStrings();
loadClassic('js/lib/esc.js');
const I = globalThis.qrvI18n;
const T = globalThis.QRV_I18N;
const EN = T.en;
const TRANSLATED = LOCALES.filter((c) => c !== 'en');
const MARKUP = ['act.agree', 'adj.auto_uses', 'input.black_white', 'input.color_override'];

// Values that are the English word because the language uses that very word.
const SAME_AS_ENGLISH = {
  // Names that no language translates: the dynamic-range format and the H.264 profile.
  all: ['fx.hdr_short', 'codec.profile_high'],
  de: [
    'ws.original', // "Original"
    'adj.ff.normal', // "Normal"
    'codec.video', // "Video"
    'codec.codec', // "Codec"
    'codec.bitrate', // "Bitrate"
    'codec.container', // "Container"
    'queue.col.status', // "Status"
    'queue.cloud', // "Cloud"
    'act.code', // "Code"
    'prefs.page.timecode', // "Timecode"
    'upd.count', // "1 Update" / "2 Updates"
    'preset.anime-2x.name', // "Anime 2x"
  ],
  es: [
    'ws.original', // "Original"
    'adj.ff.normal', // "Normal"
    'prefs.page.general', // "General"
    'preset.anime-2x.name', // "Anime 2x"
  ],
  ja: [],
  zh: [],
  ko: [],
};
const sameAllowed = (code) => new Set([...SAME_AS_ENGLISH.all, ...SAME_AS_ENGLISH[code]]);

const texts = (v) => (typeof v === 'object' ? Object.values(v) : [v]);
const placeholders = (s) => (s.match(/\{[A-Za-z0-9_]+\}/g) || []).sort();
const tags = (s) => (s.match(/<[^>]*>/g) || []).sort();

test('every table holds the English keys in the English order, each with a non-empty text', () => {
  const keys = Object.keys(EN);
  for (const code of TRANSLATED) {
    assert.deepEqual(Object.keys(T[code]), keys, code);
    for (const key of keys) {
      for (const s of texts(T[code][key])) {
        assert.equal(typeof s, 'string', `${code} ${key}`);
        assert.notEqual(s.trim(), '', `${code} ${key}`);
        assert.equal(s, s.trim(), `${code} ${key} has blanks at an end`);
      }
    }
  }
});

test('every text keeps exactly the placeholders of the English one', () => {
  for (const code of TRANSLATED) {
    for (const [key, en] of Object.entries(EN)) {
      const want = placeholders(texts(en)[texts(en).length - 1]);
      for (const s of texts(en)) assert.deepEqual(placeholders(s), want, `en ${key}`);
      for (const s of texts(T[code][key])) assert.deepEqual(placeholders(s), want, `${code} ${key}: ${s}`);
    }
  }
});

test('plural keys: German and Spanish give one and other, Japanese, Chinese and Korean only other', () => {
  const plural = Object.keys(EN).filter((k) => typeof EN[k] === 'object');
  assert.deepEqual(plural, ['topbar.updates_available', 'adj.models_count', 'upd.count']);
  for (const code of TRANSLATED) {
    for (const key of Object.keys(EN)) {
      const v = T[code][key];
      if (!plural.includes(key)) {
        assert.equal(typeof v, 'string', `${code} ${key}`);
        continue;
      }
      assert.deepEqual(Object.keys(v), ['de', 'es'].includes(code) ? ['one', 'other'] : ['other'], `${code} ${key}`);
    }
  }
});

test('the four markup texts keep their tags, and no other text carries markup', () => {
  for (const code of TRANSLATED) {
    for (const [key, en] of Object.entries(EN)) {
      for (const s of texts(T[code][key])) {
        if (MARKUP.includes(key)) {
          assert.deepEqual(tags(s), tags(en), `${code} ${key}`);
          // An ampersand only as the entity, since the text goes into the page as HTML.
          assert.doesNotMatch(s.replace(/&amp;/g, ''), /&/, `${code} ${key}`);
        } else {
          assert.doesNotMatch(s, /[<>&]/, `${code} ${key}`);
        }
      }
    }
  }
});

test('no text is left in English except the listed words the language shares', () => {
  for (const code of TRANSLATED) {
    const allowed = sameAllowed(code);
    for (const [key, en] of Object.entries(EN)) {
      const same = JSON.stringify(T[code][key]) === JSON.stringify(en);
      // Listed words stay English, every other text is translated.
      assert.equal(same, allowed.has(key), allowed.has(key)
        ? `${code} ${key} is listed as English but is translated`
        : `${code} ${key} is still English: ${JSON.stringify(en)}`);
    }
  }
});

test('the Render button reads as each language words it', () => {
  const want = {
    en: 'Render {length}', de: 'Vorschau {length}', ja: '{length}をレンダリング',
    zh: '渲染 {length}', ko: '{length} 렌더링', es: 'Renderizar {length}',
  };
  for (const code of LOCALES) assert.equal(T[code]['render.button'], want[code], code);
  I.setLocale('ja');
  try {
    assert.equal(I.t('render.button', { length: I.t('render.duration.secs', { secs: 2 }) }), '2秒をレンダリング');
  } finally {
    I.setLocale('en');
  }
});

test('the product name stays in the texts that carry it', () => {
  for (const code of LOCALES) {
    for (const key of ['act.caption_sub', 'act.title', 'upd.title', 'empty.guide']) {
      assert.match(T[code][key], /Qorvin/, `${code} ${key}`);
    }
    assert.equal(/Qorvin/.test(T[code]['empty.hint']), ['en', 'de'].includes(code), `${code} empty.hint`);
  }
});

test('the sign-in network error names the host the service and the settings use', () => {
  for (const code of LOCALES) assert.match(T[code]['error.signin.network'], /(^|[^\w.])qorvin\.co(?![\w])/, code);
});

test('no text names another platform or its keys', () => {
  for (const code of LOCALES) {
    for (const [key, v] of Object.entries(T[code])) {
      for (const s of texts(v)) {
        assert.doesNotMatch(s, /\bMac\b|macOS|Windows|⌘|Finder|Application Support|\bCmd\b|Befehlstaste|コマンドキー/, `${code} ${key}`);
      }
    }
  }
});

test('the sign-in notice names the Preferences page by its own titles', () => {
  for (const code of LOCALES) {
    const t = T[code];
    assert.ok(t['act.usage_notice'].includes(`${t['prefs.title']} › ${t['prefs.page.privacy']}`), code);
  }
});

test('plural forms and native errors come out in each language', () => {
  const one = { de: '1 Modell', es: '1 modelo', ja: '1個のモデル', zh: '1 个模型', ko: '모델 1개' };
  const two = { de: '2 Modelle', es: '2 modelos', ja: '2個のモデル', zh: '2 个模型', ko: '모델 2개' };
  try {
    for (const code of TRANSLATED) {
      I.setLocale(code);
      assert.equal(I.t('adj.models_count', { count: 1 }), one[code], code);
      assert.equal(I.t('adj.models_count', { count: 2 }), two[code], code);
      for (const [native, key] of Object.entries(I.KNOWN_ERRORS)) {
        assert.equal(I.error(native), T[code][key], `${code} ${native}`);
        assert.notEqual(I.error(native), native, `${code} ${native}`);
      }
      assert.equal(I.error('signin:invalid_code'), T[code]['error.signin.invalid_code'], code);
      assert.equal(I.error('auth:signed_out'), T[code]['act.lost_signed_out'], code);
    }
  } finally {
    I.setLocale('en');
  }
});

test('markup texts take escaped parameters in every language', () => {
  try {
    for (const code of TRANSLATED) {
      I.setLocale(code);
      const html = I.html('adj.auto_uses', { model: '<i>x</i>' });
      assert.ok(html.includes('<b>&lt;i&gt;x&lt;/i&gt;</b>'), `${code} ${html}`);
    }
  } finally {
    I.setLocale('en');
  }
});
