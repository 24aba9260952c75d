// String lookup: texts by dotted key in the current language, English fallback, plural forms,
// {name} placeholders, dates and numbers, and native error texts worded in the current language.
(function () {
  const LOCALES = ['en', 'de', 'ja', 'zh', 'ko', 'es'];
  const HTML_LANG = { en: 'en', de: 'de', ja: 'ja', zh: 'zh-Hans', ko: 'ko', es: 'es' };
  const INTL = { en: 'en-US', de: 'de-DE', ja: 'ja-JP', zh: 'zh-CN', ko: 'ko-KR', es: 'es' };
  const NAMES = { en: 'English', de: 'Deutsch', ja: '日本語', zh: '简体中文', ko: '한국어', es: 'Español' };
  // Fixed English texts of native commands that the interface shows in its own language.
  const KNOWN_ERRORS = {
    'Choose a different file name': 'error.choose_other_name',
    'Folder is not writable': 'error.folder_not_writable',
    'Folder does not exist': 'error.folder_missing',
    'Output larger than 8K is not supported': 'error.output_over_8k',
    'Trim range is empty': 'error.trim_empty',
    "We couldn't send the email. Try again.": 'error.signin.email_failed',
    'Google sign-in did not complete. Please try again.': 'error.signin.google_incomplete',
    'Sign-in expired. Please try again.': 'error.signin.expired',
  };
  const has = (o, k) => o !== null && typeof o === 'object' && Object.prototype.hasOwnProperty.call(o, k);

  let current = 'en';
  const reported = new Set();

  function table(code) {
    const all = globalThis.QRV_I18N;
    return has(all, code) ? all[code] : null;
  }

  function reportMissing(key) {
    const pair = current + '\u0000' + key;
    if (reported.has(pair)) return;
    reported.add(pair);
    const msg = 'i18n: missing ' + (current !== 'en' ? current + ' ' : '') + 'key ' + key;
    const q = globalThis.qrv;
    if (q && typeof q.log === 'function') q.log(msg);
    else if (typeof console !== 'undefined') console.warn(msg);
  }

  function lookup(key) {
    const own = table(current);
    if (has(own, key)) return own[key];
    reportMissing(key);
    const en = table('en');
    return has(en, key) ? en[key] : undefined;
  }

  function pluralCategory(count) {
    try {
      return new Intl.PluralRules(INTL[current]).select(Number(count));
    } catch (e) {
      return 'other';
    }
  }

  function fill(text, params) {
    return text.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name) =>
      has(params, name) ? String(params[name]) : whole);
  }

  function t(key, params) {
    let v = lookup(key);
    if (v === undefined || v === null) return key;
    if (typeof v === 'object') {
      const cat = pluralCategory(params && typeof params === 'object' ? params.count : undefined);
      v = has(v, cat) ? v[cat] : v.other;
      if (v === undefined || v === null) return key;
    }
    v = String(v);
    return params !== undefined && params !== null && typeof params === 'object' ? fill(v, params) : v;
  }

  // For the values that carry markup: every parameter is HTML-escaped before it is filled in. `markup`
  // holds fragments the interface built itself from its own templates (a link around an escaped text).
  function html(key, params, markup) {
    const safe = {};
    if (params && typeof params === 'object') {
      for (const name of Object.keys(params)) safe[name] = globalThis.qrvEsc(params[name]);
    }
    if (markup && typeof markup === 'object') {
      for (const name of Object.keys(markup)) safe[name] = String(markup[name]);
    }
    return t(key, safe);
  }

  function setLocale(code) {
    current = LOCALES.includes(code) ? code : 'en';
    if (typeof document !== 'undefined' && document.documentElement) {
      document.documentElement.lang = HTML_LANG[current];
    }
    return current;
  }

  function date(value, options) {
    if (value === null || value === undefined || value === '') return '';
    const d = value instanceof Date ? value : new Date(value);
    if (Number.isNaN(d.getTime())) return '';
    const opts = options || { year: 'numeric', month: 'long', day: 'numeric' };
    try {
      return new Intl.DateTimeFormat(INTL[current], opts).format(d);
    } catch (e) {
      return '';
    }
  }

  function number(n, options) {
    return new Intl.NumberFormat(INTL[current], options).format(n);
  }

  function error(e) {
    let msg = '';
    if (e !== null && e !== undefined) {
      msg = typeof e.message === 'string' && e.message !== '' ? e.message : String(e);
    }
    const code = /^signin:([A-Za-z0-9_]+)$/.exec(msg);
    if (code) return t('error.signin.' + code[1]);
    if (msg === 'auth:signed_in_elsewhere') return t('act.lost_elsewhere');
    if (msg === 'auth:signed_out') return t('act.lost_signed_out');
    if (has(KNOWN_ERRORS, msg)) return t(KNOWN_ERRORS[msg]);
    return msg;
  }

  const api = {
    LOCALES: Object.freeze(LOCALES.slice()),
    HTML_LANG: Object.freeze(HTML_LANG),
    INTL: Object.freeze(INTL),
    NAMES: Object.freeze(NAMES),
    KNOWN_ERRORS: Object.freeze(KNOWN_ERRORS),
    t,
    html,
    setLocale,
    intl: () => INTL[current],
    source: (key) => {
      const en = table('en');
      return has(en, key) ? en[key] : undefined;
    },
    date,
    number,
    error,
  };
  Object.defineProperty(api, 'locale', { get: () => current, enumerable: true });
  globalThis.qrvI18n = Object.freeze(api);
})();
