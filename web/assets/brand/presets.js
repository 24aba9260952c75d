// Start presets offered by the start dialog: partial filter settings, laid over the active tab's.
globalThis.QRV_PRESETS = [
  {
    id: 'upscale-4k',
    name: 'Upscale to 4K',
    description: 'Enhance and upscale to 3840×2160',
    filters: { enhancement: { on: true, resolution: '3840x2160' } },
  },
  {
    id: 'anime-2x',
    name: 'Anime 2x',
    description: '2x upscale tuned for animation',
    filters: { enhancement: { on: true, resolution: '2x', model: 'anime' } },
  },
  {
    id: 'upscale-1080p',
    name: 'Upscale to 1080p',
    description: 'Enhance and upscale to Full HD',
    filters: { enhancement: { on: true, resolution: '1920x1080' } },
  },
  {
    id: 'denoise',
    name: 'Denoise only',
    description: 'Clean up noise and compression, keep the size',
    filters: { enhancement: { on: true, resolution: 'original' } },
  },
  {
    id: 'restore',
    name: 'Restore old footage',
    description: 'Recover detail in soft, low-quality video',
    filters: { enhancement: { on: true, resolution: '2x' } },
  },
];
