// Output size choices and the inference scale that reaches them within the 8K limit.
const t = (key, params) => globalThis.qrvI18n.t(key, params);

export const MAX_W = 7680;
export const MAX_H = 4320;

export const PRESETS = Object.freeze(
  [
    ['640x480', 640, 480, 'SD NTSC'],
    ['768x576', 768, 576, 'SD PAL'],
    ['1280x720', 1280, 720, 'HD'],
    ['1920x1080', 1920, 1080, 'FHD'],
    ['3840x2160', 3840, 2160, '4K'],
    ['7680x4320', 7680, 4320, '8K'],
  ].map(([id, w, h, tag]) => Object.freeze({ id, w, h, tag })),
);

export function resolutionOptions(input) {
  return [
    { id: 'original', label: t('res.original', { w: input.w, h: input.h }) },
    { id: '2x', label: t('res.upscale', { factor: 2 }) },
    { id: '4x', label: t('res.upscale', { factor: 4 }) },
    ...PRESETS.map((p) => ({ id: p.id, label: `${p.w}×${p.h} (${p.tag})` })),
    { id: 'custom', label: t('res.custom') },
  ];
}

const even = (n) => Math.max(2, Math.floor(n / 2) * 2);

// Only the target height counts: the source's aspect ratio is kept.
function fitHeight(input, targetH) {
  const outH = even(targetH);
  return { outW: even((outH * input.w) / input.h), outH };
}

function outputSize(input, choice, custom) {
  if (choice === 'original') return { outW: input.w, outH: input.h };
  if (choice === '2x' || choice === '4x') {
    const f = choice === '2x' ? 2 : 4;
    return { outW: input.w * f, outH: input.h * f };
  }
  if (choice === 'custom') {
    return custom && custom.h > 0 ? fitHeight(input, custom.h) : fitHeight(input, input.h);
  }
  const preset = PRESETS.find((p) => p.id === choice);
  if (!preset) throw new Error('unknown resolution ' + choice);
  const portrait = input.h > input.w;
  return fitHeight(input, portrait ? preset.w : preset.h);
}

export function resolveScale(input, choice, custom, scales) {
  const { outW, outH } = outputSize(input, choice, custom);
  if (outW > MAX_W || outH > MAX_H) return { error: 'too_large' };
  const list = Array.isArray(scales) ? scales : [1, 2, 4];
  const kept = list
    .slice()
    .sort((a, b) => a - b)
    .filter((s) => input.w * s <= MAX_W && input.h * s <= MAX_H);
  if (!kept.length) return { error: 'model_too_large' };
  const reaching = kept.find((s) => input.w * s >= outW && input.h * s >= outH);
  return { scale: reaching !== undefined ? reaching : kept[kept.length - 1], outW, outH };
}
