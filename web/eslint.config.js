// Run from the repository's root (npm run lint does): the page, its tests and the fake service.
import js from '@eslint/js'
import prettier from 'eslint-config-prettier'
import pluginVue from 'eslint-plugin-vue'
import globals from 'globals'

export default [
  { ignores: ['web/dist/', 'web/vendor/', 'tests/artifacts/', '**/node_modules/'] },
  js.configs.recommended,
  ...pluginVue.configs['flat/recommended'],
  {
    files: ['web/**/*.{js,vue}', 'tests/web/**/*.js'],
    languageOptions: { ecmaVersion: 'latest', sourceType: 'module' },
  },
  {
    // Browser tests hand functions to the page (page.evaluate), so they use the browser's globals too.
    files: ['web/src/**/*.{js,vue}', 'tests/web/**/*.js'],
    languageOptions: { globals: { ...globals.browser } },
  },
  {
    files: ['web/*.js', 'web/build/**/*.js', 'tests/web/**/*.js'],
    languageOptions: { globals: { ...globals.node } },
  },
  {
    files: ['tests/fake-service/**/*.js'],
    languageOptions: { ecmaVersion: 'latest', sourceType: 'commonjs', globals: { ...globals.node } },
  },
  {
    rules: {
      'no-unused-vars': ['error', { argsIgnorePattern: '^_', caughtErrors: 'none', ignoreRestSiblings: true }],
      eqeqeq: ['error', 'always', { null: 'ignore' }],
      'array-callback-return': 'error',
      'no-self-compare': 'error',
      'no-template-curly-in-string': 'error',
      'no-unreachable-loop': 'error',
      'vue/no-undef-components': 'error',
      'vue/no-undef-properties': 'error',
      'vue/no-unused-emit-declarations': 'error',
      'vue/no-unused-properties': 'error',
      'vue/no-unused-refs': 'error',
      // Single-word names are the shell's own (App, Cloud, Local, Picture...).
      'vue/multi-word-component-names': 'off',
    },
  },
  {
    // JUCE's library is reached through bridge/ only; the editor's native functions are named in
    // bridge/nativeApi.js only.
    files: ['web/src/**/*.{js,vue}'],
    ignores: ['web/src/bridge/**'],
    rules: {
      'no-restricted-imports': [
        'error',
        {
          paths: [{ name: 'juce-framework-frontend', message: 'Reach JUCE through bridge/.' }],
          patterns: [
            { group: ['**/bridge/juce.js'], importNames: ['callNative'], message: 'Call the editor through bridge/nativeApi.js.' },
          ],
        },
      ],
    },
  },
  prettier,
]
