// One page server and one browser per test file; each test opens its own page in a fresh context.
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
    // A page whose browser died (the machine ran out of memory, say) is gone already.
    await Promise.all(env.pages.splice(0).map((page) => page.close().catch(() => {})))
  })
  after(async () => {
    await env.browser?.close()
    await env.server?.close()
  })
  /** Opens the page with the editor's items built from `options` (see initialItems). */
  env.open = async (options = {}) => {
    const origin = env.server.origin
    // One crashed browser fails its own test, not every later one.
    if (!env.browser.isConnected()) env.browser = await launchBrowser()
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
