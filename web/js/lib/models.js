// Enhancement model naming and the routing of "Auto" to a catalogue model by the video's content class.
(function () {
  const MAX_W = 7680;
  const MAX_H = 4320;
  const AUTO = Object.freeze({
    id: 'auto',
    name: 'Auto',
    arch: 'auto',
    featured: true,
    cover: '',
    description: 'Picks the best model for each video',
  });

  const byId = (list, id) => (Array.isArray(list) ? list.find((m) => m && m.id === id) : undefined);
  const placeholder = (id) => ({ id, name: id });

  function smallestScale(model) {
    const scales = model && Array.isArray(model.scales) ? model.scales.filter((s) => typeof s === 'number') : [];
    return scales.length ? Math.min(...scales) : 1;
  }

  // An input of unknown size keeps the routed model: there is no reason to leave it yet.
  function fitsUnder8K(model, input) {
    const w = input && input.w;
    const h = input && input.h;
    if (!(w > 0) || !(h > 0)) return true;
    const s = smallestScale(model);
    return w * s <= MAX_W && h * s <= MAX_H;
  }

  function withAuto(list) {
    if (byId(list, 'anime') && byId(list, 'ultra')) return [AUTO].concat(list);
    return list;
  }

  function resolve(id, input, list) {
    if (id !== 'auto') return byId(list, id) || placeholder(id);
    const content = input ? input.content : null;
    if (content === 'graphic') {
      const anime = byId(list, 'anime') || placeholder('anime');
      if (fitsUnder8K(anime, input)) return anime;
    }
    if (content === 'faces') {
      const faces = byId(list, 'faces');
      if (faces && fitsUnder8K(faces, input)) return faces;
    }
    return byId(list, 'ultra') || placeholder('ultra');
  }

  // A catalogue text is shown translated only while it is exactly the English text of its key.
  function translated(prefix, entry, text) {
    if (text === undefined || text === null) return '';
    const i18n = globalThis.qrvI18n;
    if (!i18n || !entry || typeof entry.id !== 'string') return text;
    const key = prefix + entry.id;
    const english = i18n.source(key);
    return english !== undefined && english === text ? i18n.t(key) : text;
  }

  function fileLabel(entry) {
    const base = (entry && (entry.name || entry.id)) || '';
    return String(base).toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-/, '').replace(/-$/, '');
  }

  // The catalogue the host sent, or the built-in list until it has.
  function catalogue(store) {
    if (store && Array.isArray(store.models) && store.models.length) return store.models;
    return Array.isArray(globalThis.QRV_MODELS_STUB) ? globalThis.QRV_MODELS_STUB : [];
  }

  globalThis.qrvModels = Object.freeze({
    AUTO,
    fitsUnder8K,
    withAuto,
    resolve,
    name: (entry) => translated('model.name.', entry, entry && entry.name),
    describe: (entry) => translated('model.desc.', entry, entry && entry.description),
    fileLabel,
    catalogue,
  });
})();
