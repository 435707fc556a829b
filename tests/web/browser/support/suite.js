// One page server and one browser per test file; each test opens its own page in a fresh context.
import assert from 'node:assert/strict'
import { after, afterEach, before } from 'node:test'
import { initialItems, launchBrowser, openPage } from './page.js'
import { startPageServer } from './server.js'

export function pageSuite() {
  const env = { pages: [] }
  before(async () => {
    env.server = await startPageServer()
    env.browser = await launchBrowser()
  })
  afterEach(async () => {
    const pages = env.pages.splice(0)
    await Promise.all(pages.map((page) => page.close()))
    // Whatever a test checks, the page must not have thrown.
    assert.deepEqual(
      pages.flatMap((page) => page.errors.map(String)),
      [],
    )
  })
  after(async () => {
    await env.browser?.close()
    await env.server?.close()
  })
  /** Opens the page with the editor's items built from `options` (see initialItems). */
  env.open = async (options = {}) => {
    const origin = env.server.origin
    const page = await openPage(env.browser, {
      origin,
      items: initialItems({ origin, ...options }),
      replies: options.replies,
      beforeLoad: options.beforeLoad,
    })
    env.pages.push(page)
    return page
  }
  return env
}
