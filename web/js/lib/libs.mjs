// Publishes the pure modules to the page's classic scripts.
import * as frames from './frames.mjs';
import * as previews from './previews.mjs';
import { createRunner } from './jobs.mjs';

globalThis.qrvLibs = Object.freeze({ frames, previews, createRunner });
