import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

// Relative asset URLs: the same build is served at the desktop shell's root
// (tavenly://app/index.html) and under /ui/ by the control service.
export default defineConfig({
  base: './',
  plugins: [vue()],
  build: {
    outDir: process.env.TAVENLY_FRONTEND_OUT || 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    // The program embeds every built file; source maps would only add weight.
    sourcemap: false,
    chunkSizeWarningLimit: 1024,
  },
  test: {
    environment: 'node',
    include: ['tests/**/*.test.js'],
  },
})
