// Opens the built page in Chromium with the fake bridge and a paused clock that the tests advance.
import fs from 'node:fs/promises'
import path from 'node:path'
import { artifactsDir, chromium } from './deps.js'
import { installFakeJuce, NATIVE_FUNCTIONS } from './fakeJuce.js'

export const T0 = Date.parse('2025-03-14T12:00:00Z')

const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
]

// Chromium aborts when a D-Bus daemon it is connected to goes away, and other tests on this machine
// start and stop the system bus (DNS-SD): keep the browser off every bus.
const NO_BUS = 'unix:path=/nonexistent/varnolt-no-dbus'

export function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: CHROMIUM_ARGS,
    env: { ...process.env, DBUS_SYSTEM_BUS_ADDRESS: NO_BUS, DBUS_SESSION_BUS_ADDRESS: NO_BUS },
  })
}

const settings = (origin, wsUrl) => ({
  platform: 'windows',
  versionNumber: '11',
  versionText: 'v1.0',
  baseUrl: origin,
  wsUrl,
  resize: '1',
  resizeMaxDimensionLocal: '2268',
  resizeMaxDimensionCloud: '1134',
  localSave: '1',
  localSaveFolder: '/home/user/Documents/Varnolt',
  invertVerticalZoomScroll: '0',
  invertHorizontalZoomScroll: '0',
})

export const signedOutStatus = {
  internet: true,
  logged: false,
  userAccountId: null,
  userId: null,
  userEmail: null,
  fromAnotherAccount: false,
  selectedProjectNotFound: false,
  selectedVersionNotFound: false,
  selectedTrackNotFound: false,
  lastSync: null,
  localLanConnected: false,
}

/** The six initialisation items as the editor builds them; each part may be overridden. */
export function initialItems({
  origin,
  wsUrl = 'ws://127.0.0.1:9/socket',
  appProperties = {},
  status = {},
  parameters = {},
  projects = null,
  cachedPictures = {},
  localPictures = null,
}) {
  return {
    appProperties: JSON.stringify({ ...settings(origin, wsUrl), ...appProperties }),
    status: JSON.stringify({ status: { ...signedOutStatus, ...status } }),
    parameters: JSON.stringify({ mode: 2, uniqueId: 24680, localTrackTitle: 'Track', ...parameters }),
    projects: JSON.stringify(projects),
    cachedPictures: JSON.stringify(cachedPictures),
    localPictures: JSON.stringify(localPictures),
  }
}

const isLoopback = (url) => ['127.0.0.1', 'localhost', '[::1]'].includes(url.hostname)

/** A page of its own context in `browser`, loaded with the fake bridge and a paused clock. */
export async function openPage(browser, { origin, items, replies = {}, viewport = { width: 1000, height: 684 }, beforeLoad }) {
  const context = await browser.newContext({ viewport, locale: 'en-GB', timezoneId: 'UTC' })
  // Nothing may leave the machine.
  await context.route(
    (url) => !isLoopback(url),
    (route) => route.abort(),
  )
  const driver = new PageDriver(await context.newPage(), context, [])
  try {
    await preparePage(driver, { origin, items, replies, beforeLoad })
  } catch (error) {
    await driver.close()
    throw error
  }
  return driver
}

async function preparePage({ page, context, errors }, { origin, items, replies, beforeLoad }) {
  page.on('pageerror', (error) => errors.push(error))
  // The installed clock runs until paused: start it well before T0 so that pausing at T0 never
  // lies in its past, however slow the machine.
  await page.clock.install({ time: T0 - 60000 })
  await page.clock.pauseAt(T0)
  await page.addInitScript(installFakeJuce, { items, functions: NATIVE_FUNCTIONS, replies })
  await beforeLoad?.(page, context)
  await page.goto(`${origin}/`)
  await page.waitForSelector('nav')
}

export class PageDriver {
  constructor(page, context, errors) {
    this.page = page
    this.context = context
    this.errors = errors
  }

  /** Emits an editor event whose payload is the JSON text of `document` (or the text itself). */
  emit(eventId, document) {
    const text = typeof document === 'string' ? document : JSON.stringify(document)
    return this.page.evaluate(([id, payload]) => window.__JUCE__.backend.emitByBackend(id, JSON.stringify(payload)), [eventId, text])
  }

  /** Native calls recorded so far, optionally of one name: [{ name, params, at }]. */
  calls(name) {
    return this.page.evaluate((only) => window.__nativeCalls.filter((call) => !only || call.name === only), name ?? null)
  }

  async params(name) {
    return (await this.calls(name)).map((call) => call.params)
  }

  clearCalls() {
    return this.page.evaluate(() => window.__nativeCalls.splice(0))
  }

  setReply(name, value) {
    return this.page.evaluate(([n, v]) => (window.__nativeReplies[n] = v), [name, value])
  }

  waitForCall(name, count = 1) {
    return this.page.waitForFunction(([n, c]) => window.__nativeCalls.filter((call) => call.name === n).length >= c, [name, count])
  }

  /** Advances the page's clock, firing the timers that fall due. */
  tick(ms) {
    return this.page.clock.runFor(ms)
  }

  /** Past the shell's start-up: listeners registered and the catch-up requests sent. */
  async started() {
    await this.tick(300)
  }

  async screenshot(name) {
    await fs.mkdir(artifactsDir, { recursive: true })
    const file = path.join(artifactsDir, `${name}.png`)
    await this.page.screenshot({ path: file, animations: 'disabled' })
    return file
  }

  close() {
    return this.context.close().catch(() => {})
  }
}
