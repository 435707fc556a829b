import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import tailwindcss from '@tailwindcss/vite'
import path from 'node:path'
import { juceFrontendDir } from './build/juce-frontend.js'

const webDir = import.meta.dirname
const testsDir = path.resolve(webDir, '../tests/web')

// Unit tests live outside web/: let their bare imports (vue, pinia, ...) resolve from here.
const testsResolveFromWeb = {
  name: 'tests-resolve-from-web',
  enforce: 'pre',
  resolveId(source, importer, options) {
    if (!importer || !importer.startsWith(testsDir) || /^[./]/.test(source)) return null
    return this.resolve(source, path.join(webDir, 'src', 'main.js'), { ...options, skipSelf: true })
  },
}

export default defineConfig({
  plugins: [vue(), tailwindcss(), testsResolveFromWeb],
  resolve: {
    alias: { 'juce-framework-frontend': path.join(juceFrontendDir(), 'index.js') },
  },
  server: { fs: { allow: ['..', juceFrontendDir()] } },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    cssCodeSplit: false,
    assetsInlineLimit: () => true,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    rolldownOptions: {
      output: { codeSplitting: false, assetFileNames: 'assets/index-[hash][extname]' },
      // JUCE's library evaluates Android user scripts with a direct eval; that is its business.
      onwarn(warning, warn) {
        if (warning.code !== 'EVAL') warn(warning)
      },
    },
  },
  test: {
    dir: '../tests/web/unit',
    include: ['**/*.test.js'],
    environment: 'happy-dom',
    clearMocks: true,
  },
})
