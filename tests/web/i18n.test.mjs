import test from 'node:test';
import assert from 'node:assert/strict';
import { loadStrings, loadClassic, LOCALES } from './support.mjs';

const logged = loadStrings();
loadClassic('js/lib/esc.js');
const I = globalThis.qrvI18n;
const T = globalThis.QRV_I18N;

const placeholders = (v) => {
  const texts = typeof v === 'object' ? Object.values(v) : [v];
  return [...new Set(texts.flatMap((s) => s.match(/\{[A-Za-z0-9_]+\}/g) || []))].sort();
};

test('six tables with the same keys in the same order', () => {
  assert.deepEqual(I.LOCALES, LOCALES);
  const keys = Object.keys(T.en);
  assert.ok(keys.length > 0, 'an English table');
  for (const code of LOCALES) assert.deepEqual(Object.keys(T[code]), keys, code);
});

test('every value keeps the placeholders and the plural form of the English one', () => {
  for (const code of LOCALES) {
    for (const [key, en] of Object.entries(T.en)) {
      const v = T[code][key];
      assert.equal(typeof v, typeof en, `${code} ${key}`);
      assert.deepEqual(placeholders(v), placeholders(en), `${code} ${key}`);
      if (typeof en === 'object') {
        // English, German and Spanish say one apart; Japanese, Korean and Chinese have one form.
        const forms = ['en', 'de', 'es'].includes(code) ? ['one', 'other'] : ['other'];
        assert.deepEqual(Object.keys(v), forms, `${code} ${key}`);
        for (const form of forms) assert.equal(typeof v[form], 'string', `${code} ${key} ${form}`);
      }
    }
  }
});

test('only the four markup keys carry markup', () => {
  const markup = Object.keys(T.en).filter((k) => typeof T.en[k] === 'string' && /[<&]/.test(T.en[k]));
  assert.deepEqual(markup.sort(), ['act.agree', 'adj.auto_uses', 'input.black_white', 'input.color_override']);
});

test('plural forms follow the current language', () => {
  assert.equal(I.t('adj.models_count', { count: 1 }), '1 model');
  assert.equal(I.t('adj.models_count', { count: 2 }), '2 models');
  assert.equal(I.t('adj.models_count', { count: 0 }), '0 models');
  assert.equal(I.t('topbar.updates_available'), '{count} updates available');
  I.setLocale('ja');
  try {
    assert.equal(I.t('adj.models_count', { count: 1 }), T.ja['adj.models_count'].other.replace('{count}', '1'));
  } finally {
    I.setLocale('en');
  }
});

test('placeholders are filled by name and left as written when not given', () => {
  assert.equal(I.t('res.original', { w: 1920 }), '1920×{h} (Original)');
  assert.equal(I.t('res.original'), '{w}×{h} (Original)');
  assert.equal(I.t('time.mins_secs', { s: 5, m: 1 }), '1m 5s');
  assert.equal(I.t('act.code_sent', { email: '<b>x</b>' }), 'We sent a 6-digit code to <b>x</b>');
  assert.equal(I.html('act.agree', { eula: '<a>' }), 'By creating an account, you agree to our<br>&lt;a&gt;');
  const link = `<a class="link">${qrvEsc(I.t('act.eula'))}</a>`;
  assert.equal(I.html('act.agree', {}, { eula: link }), 'By creating an account, you agree to our<br>' + link);
});

test('a key no table holds comes back as itself and is reported once per language', () => {
  logged.length = 0;
  assert.equal(I.t('no.such.key'), 'no.such.key');
  assert.equal(I.t('no.such.key'), 'no.such.key');
  assert.deepEqual(logged, ['i18n: missing key no.such.key']);
  I.setLocale('de');
  try {
    I.t('no.such.key');
    const de = T.de;
    const saved = de['job.failed'];
    delete de['job.failed'];
    assert.equal(I.t('job.failed'), 'Failed');
    I.t('job.failed');
    de['job.failed'] = saved;
  } finally {
    I.setLocale('en');
  }
  assert.deepEqual(logged, [
    'i18n: missing key no.such.key',
    'i18n: missing de key no.such.key',
    'i18n: missing de key job.failed',
  ]);
});

test('the language and the page language tag', () => {
  const root = { lang: 'en' };
  globalThis.document = { documentElement: root };
  try {
    assert.equal(I.setLocale('fr'), 'en');
    assert.equal(root.lang, 'en');
    assert.equal(I.setLocale('zh'), 'zh');
    assert.equal(root.lang, 'zh-Hans');
    assert.equal(I.locale, 'zh');
    assert.equal(I.intl(), 'zh-CN');
  } finally {
    I.setLocale('en');
    delete globalThis.document;
  }
});

test('native errors worded in the interface language', () => {
  const cases = [
    ['signin:invalid_code', 'Invalid or expired code'],
    ['signin:invalid-code', 'signin:invalid-code'],
    [new Error('signin:cooldown'), 'Try again in a minute'],
    ['Trim range is empty', 'Trim range is empty'],
    ['auth:signed_in_elsewhere', T.en['act.lost_elsewhere']],
    ['auth:signed_out', 'You were signed out. Sign in again.'],
    ['Permission denied (os error 13)', 'Permission denied (os error 13)'],
    [null, ''],
    [undefined, ''],
  ];
  for (const [e, want] of cases) assert.equal(I.error(e), want, String(e));
  logged.length = 0;
  assert.equal(I.error('signin:teapot'), 'error.signin.teapot');
  assert.deepEqual(logged, ['i18n: missing key error.signin.teapot']);
  const de = T.de;
  const saved = de['error.trim_empty'];
  de['error.trim_empty'] = 'Schnittbereich ist leer';
  I.setLocale('de');
  try {
    assert.equal(I.error('Trim range is empty'), 'Schnittbereich ist leer');
  } finally {
    de['error.trim_empty'] = saved;
    I.setLocale('en');
  }
});

test('dates and numbers', () => {
  assert.equal(I.date('not a date'), '');
  assert.equal(I.date(''), '');
  assert.equal(I.date('2026-03-04', { year: 'numeric', month: 'long', day: 'numeric', timeZone: 'UTC' }), 'March 4, 2026');
  assert.equal(I.number(1234.5), '1,234.5');
  I.setLocale('de');
  try {
    assert.equal(I.number(1234.5), '1.234,5');
  } finally {
    I.setLocale('en');
  }
});

test('no English text names another platform', () => {
  for (const [key, v] of Object.entries(T.en)) {
    const text = typeof v === 'object' ? Object.values(v).join(' ') : v;
    assert.doesNotMatch(text, /\bMac\b|macOS|⌘|Application Support|Finder/, key);
  }
});
