// The model list shown by the model picker, the workspace and the jobs while the catalogue is still empty:
// the catalogue's entries, names and flags as it ships them, none installed.
globalThis.QRV_MODELS_STUB = [
  { id: 'ultra', name: 'Ultra', description: 'Landscapes, animals and textures: most detail, to 4K', arch: 'fgnet', recommended: true, cover: '', installed: false },
  { id: 'faces', name: 'Faces', description: 'Faces and people: natural skin, no added grain', arch: 'fgnet', recommended: false, cover: '', installed: false },
  { id: 'standard', name: 'Standard', description: 'Classic Real-ESRGAN: crisp, sharp edges', arch: 'esrgan', recommended: false, cover: '', installed: false },
  { id: 'anime', name: 'Anime', description: 'Line art, text graphics and anime', arch: 'esrgan', recommended: false, cover: '', installed: false },
  { id: 'web-video', name: 'Standard Fast', description: 'Camera footage, 5x faster; good on noisy video', arch: 'esrgan', recommended: false, cover: '', installed: false },
  { id: 'anime-fast', name: 'Anime Fast', description: 'Clean anime and cartoons, fastest', arch: 'esrgan', recommended: false, cover: '', installed: false },
];
