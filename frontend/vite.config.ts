/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { rdpWasmAsset } from './vite-plugins/rdpWasm';
import { startChunkPreload } from './vite-plugins/startChunk';

// The page is served from vorla://localhost/ by the desktop shell, so every asset
// reference stays relative to index.html.
export default defineConfig({
  base: './',
  plugins: [react(), rdpWasmAsset(), startChunkPreload('src/app/start.tsx')],
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
  build: { outDir: 'dist', emptyOutDir: true, target: 'es2022' },
  test: {
    environment: 'jsdom',
    globals: true,
    setupFiles: ['./src/test/setup.ts'],
    // The machine and CI runners are shared: a slow render is not a failure. Tests wait for
    // the state they need; these limits only end a test that would hang.
    testTimeout: 120_000,
    hookTimeout: 120_000,
    include: ['src/**/*.test.{ts,tsx}'],
  },
});
