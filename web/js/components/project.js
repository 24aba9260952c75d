// Project and tabs. This first part holds the tab settings records: the filter record (sent whole as the
// job's fx value and saved per tab) and the codec record, with their defaults and the cleaning of a saved
// tab's records (unknown keys dropped, missing or mistyped values back to their defaults).
(function () {
  const FILTER_DEFAULTS = {
    enhancement: {
      on: false,
      resolution: 'original',
      custom: { w: 0, h: 0 },
      videoType: 'progressive',
      model: null,
      focusFix: 'off',
      deflicker: false,
      faceRecovery: { on: false, strength: 50 },
    },
    interpolation: { on: false, frameRate: 'original', slowMotion: 'none' },
    hdr: { on: false },
    stabilization: { on: false, mode: 'autocrop', strength: 50, jitter: false },
    deblur: { on: false },
  };

  const CODEC_DEFAULTS = {
    outputType: 'video',
    codec: 'h264',
    profile: 'high',
    bitrate: 'dynamic',
    quality: 'high',
    audio: 'copy',
    container: 'mp4',
  };

  const isRecord = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

  // Lays the saved value over the default shape, key by key; the default's type decides what fits.
  function clean(shape, saved) {
    const out = {};
    for (const key of Object.keys(shape)) {
      const want = shape[key];
      const got = isRecord(saved) ? saved[key] : undefined;
      if (isRecord(want)) out[key] = clean(want, got);
      else if (key === 'model') out[key] = typeof got === 'string' ? got : null;
      else if (typeof want === 'number') out[key] = typeof got === 'number' && Number.isFinite(got) ? got : want;
      else out[key] = typeof got === typeof want ? got : want;
    }
    return out;
  }

  function defaultFilters() {
    return clean(FILTER_DEFAULTS, undefined);
  }

  function codecDefaults(prefs) {
    const out = Object.assign({}, CODEC_DEFAULTS);
    const dc = prefs && isRecord(prefs.default_codec) ? prefs.default_codec : {};
    if (typeof dc.codec === 'string' && dc.codec !== '') out.codec = dc.codec;
    if (typeof dc.container === 'string' && dc.container !== '') out.container = dc.container;
    return out;
  }

  const records = {
    defaultFilters,
    defaultCodec: (prefs) => codecDefaults(prefs),
    cleanFilters: (saved) => clean(FILTER_DEFAULTS, saved),
    cleanCodec: (saved, prefs) => clean(codecDefaults(prefs), saved),
  };

  const q = globalThis.qrv;
  q.project = Object.assign(q.project || {}, records);
})();
