// The page, its tests and the fake service share one style; the fake service (CommonJS) keeps its
// semicolons and the style sheet its double quotes.
export default {
  printWidth: 140,
  semi: false,
  singleQuote: true,
  overrides: [
    { files: ['../tests/fake-service/**'], options: { semi: true } },
    { files: ['*.css'], options: { singleQuote: false } },
  ],
}
