import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

// The page is packaged into the executable as exactly three files:
// index.html, one script and one stylesheet.
export default defineConfig({
  plugins: [react()],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    assetsInlineLimit: 100_000_000,
    rollupOptions: {
      output: {
        codeSplitting: false,
        entryFileNames: 'assets/index-[hash].js',
        assetFileNames: 'assets/index-[hash][extname]',
      },
    },
  },
  server: { port: 1420, strictPort: true },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    // Rendering tests of whole screens take seconds on a loaded 2-core
    // machine; the default 5 s limit made them fail there, not the code.
    testTimeout: 30_000,
  },
});
