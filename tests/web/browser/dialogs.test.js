import assert from 'node:assert/strict'
import { describe, it } from 'node:test'
import { pageSuite } from './support/suite.js'

const env = pageSuite()
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/

// A QR-like picture for the dialog, drawn by the page; the service sends a PNG as base64 text.
function qrPicture(page) {
  return page.evaluate(() => {
    const canvas = document.createElement('canvas')
    canvas.width = canvas.height = 29 * 6
    const g = canvas.getContext('2d')
    g.fillStyle = '#fff'
    g.fillRect(0, 0, canvas.width, canvas.height)
    g.fillStyle = '#000'
    let seed = 7
    for (let y = 0; y < 29; y++)
      for (let x = 0; x < 29; x++) {
        seed = (seed * 1103515245 + 12345) % 2147483648
        const finder = [
          [0, 0],
          [22, 0],
          [0, 22],
        ].some(([fx, fy]) => x >= fx && x < fx + 7 && y >= fy && y < fy + 7)
        const ring =
          finder &&
          [
            [0, 0],
            [22, 0],
            [0, 22],
          ].some(([fx, fy]) => {
            const dx = x - fx
            const dy = y - fy
            return dx === 0 || dy === 0 || dx === 6 || dy === 6 || (dx >= 2 && dx <= 4 && dy >= 2 && dy <= 4)
          })
        if (finder ? ring : seed % 3 === 0) g.fillRect(x * 6, y * 6, 6, 6)
      }
    return canvas.toDataURL('image/png').split(',')[1]
  })
}

/** A page signed out, with the service's two sign-in requests answered by the test. */
async function signInPage({ generate, beforeLoad } = {}) {
  const page = await env.open({ beforeLoad })
  await page.started()
  const service = { generated: [], polls: [] }
  const qrcode = await qrPicture(page.page)
  await page.page.route('**/qrtoken/generate', (route) => {
    service.generated.push(route.request().postDataJSON())
    return generate ? generate(route) : route.fulfill({ json: { qrcode, token: `${482190 + service.generated.length}` } })
  })
  await page.page.route('**/qrtoken/validated', (route) => {
    service.polls.push({ body: route.request().postDataJSON(), route, headers: route.request().headers() })
  })
  return { page, service }
}

const loginDialog = (page) => page.page.locator('#loginModal')

describe('sign-in dialog', () => {
  it('shows the request, polls every 2 s and signs in once, even when a late poll confirms too', async () => {
    const { page, service } = await signInPage()
    await page.page.getByRole('button', { name: 'login' }).click()
    await loginDialog(page).getByTestId('login-code').filter({ hasText: '482191' }).waitFor()
    assert.equal(service.generated.length, 1)
    const requestId = service.generated[0].request_id
    assert.match(requestId, UUID)
    assert.ok(await loginDialog(page).getByRole('img', { name: 'QR code' }).isVisible())
    await page.screenshot('login-dialog')

    await page.tick(2000)
    await page.page.waitForFunction(() => true)
    await until(() => service.polls.length === 1)
    assert.deepEqual(service.polls[0].body, { request_id: requestId, token: '482191' })
    assert.equal(service.polls[0].headers['content-type'], 'application/json')
    const late = service.polls[0]

    await page.tick(2000)
    await until(() => service.polls.length === 2)
    await service.polls[1].route.fulfill({ json: {} })
    await page.tick(2000)
    await until(() => service.polls.length === 3)
    await service.polls[2].route.fulfill({ json: { jwt: 'user-jwt' } })
    await page.waitForCall('loginWithToken')
    await loginDialog(page).and(page.page.locator('[open]')).waitFor({ state: 'detached' })

    await late.route.fulfill({ json: { jwt: 'user-jwt' } })
    await page.tick(6000)
    assert.equal(service.polls.length, 3, 'no polling once signed in')
    assert.deepEqual(await page.params('loginWithToken'), [['user-jwt']])
  })

  for (const [how, close] of [
    ['"X"', (page) => loginDialog(page).getByRole('button', { name: 'Close' }).click()],
    ['Escape', (page) => page.page.keyboard.press('Escape')],
  ]) {
    it(`stops polling when closed with ${how}, and one click opens a new request`, async () => {
      const { page, service } = await signInPage()
      const login = page.page.getByRole('button', { name: 'login' })
      await login.click()
      await loginDialog(page).getByText('482191').waitFor()
      // The browser closes the element before its "close" event runs the page's handler, which
      // stops the polling: wait for the event itself, or a slow machine may tick in between.
      await page.page.evaluate(() => {
        const dialog = document.getElementById('loginModal')
        window.loginDialogClosed = new Promise((resolve) => dialog.addEventListener('close', () => resolve(true), { once: true }))
      })
      await close(page)
      await loginDialog(page).and(page.page.locator('[open]')).waitFor({ state: 'detached' })
      await page.page.evaluate(() => window.loginDialogClosed)
      await page.tick(6000)
      assert.equal(service.polls.length, 0)
      await login.click()
      await loginDialog(page).getByText('482192').waitFor()
      assert.notEqual(service.generated[1].request_id, service.generated[0].request_id)
    })
  }

  it('shows neither code nor QR code and sends no poll when "generate" fails', async () => {
    const { page, service } = await signInPage({ generate: (route) => route.fulfill({ status: 500, body: 'Internal error' }) })
    await page.page.getByRole('button', { name: 'login' }).click()
    await until(() => service.generated.length === 1)
    await page.tick(4000)
    assert.equal(service.polls.length, 0)
    assert.equal(await loginDialog(page).getByRole('img').count(), 0)
    assert.equal(await loginDialog(page).getByTestId('login-code').count(), 0)
    assert.ok(await loginDialog(page).getByText('Use this code on the desktop or mobile app.').isVisible())
  })

  it('copies the code to the clipboard and shows a check mark for 2 s', async () => {
    const { page } = await signInPage()
    await page.context.grantPermissions(['clipboard-read', 'clipboard-write'])
    await page.page.getByRole('button', { name: 'login' }).click()
    const copy = loginDialog(page).getByRole('button', { name: 'Copy to clipboard' })
    await copy.click()
    await page.page.waitForFunction(() => document.querySelector('[aria-label="Copy to clipboard"] svg.text-success'))
    assert.equal(await page.page.evaluate(() => navigator.clipboard.readText()), '482191')
    await page.tick(2000)
    await page.page.waitForFunction(() => !document.querySelector('[aria-label="Copy to clipboard"] svg.text-success'))
  })
})

// The clipboard as the plug-in's web views may offer it. The real one stays reachable for reading.
function clipboardLike({ asyncApi = true, asyncFails = false, commandWorks = true }) {
  return (page) =>
    page.addInitScript(
      ({ asyncApi, asyncFails, commandWorks }) => {
        const real = navigator.clipboard
        const realWrite = real.writeText.bind(real)
        window.__readClipboard = () => real.readText()
        window.__clipboardWrites = []
        real.writeText = (text) => {
          window.__clipboardWrites.push(text)
          return asyncFails ? Promise.reject(new DOMException('Write permission denied.', 'NotAllowedError')) : realWrite(text)
        }
        if (!asyncApi) Object.defineProperty(Navigator.prototype, 'clipboard', { get: () => undefined })
        if (!commandWorks) document.execCommand = () => false
      },
      { asyncApi, asyncFails, commandWorks },
    )
}

describe('copying the sign-in code', () => {
  const failedMark = (page) => loginDialog(page).locator('[aria-label="Copy to clipboard"] svg.text-error')
  // [name, clipboard, writes through the asynchronous clipboard]
  const CLIPBOARDS = [
    ['with the copy command and no navigator.clipboard', { asyncApi: false }, 0],
    ['with the copy command while the asynchronous clipboard would refuse', { asyncFails: true }, 0],
    ['through the asynchronous clipboard when the copy command is refused', { commandWorks: false }, 1],
  ]
  for (const [index, [name, clipboard, asyncWrites]] of CLIPBOARDS.entries()) {
    it(`puts the code on the clipboard ${name}, keeping the focus and the layout`, async () => {
      // A code of its own: the browser's clipboard outlives the pages of earlier tests.
      const code = `C0PY${index}`
      const { page } = await signInPage({
        generate: (route) => route.fulfill({ json: { qrcode: '', token: code } }),
        beforeLoad: async (p, context) => {
          await context.grantPermissions(['clipboard-read', 'clipboard-write'])
          await clipboardLike(clipboard)(p)
        },
      })
      await page.page.getByRole('button', { name: 'login' }).click()
      const copy = loginDialog(page).getByRole('button', { name: 'Copy to clipboard' })
      await copy.click()
      await page.page.waitForFunction(() => document.querySelector('[aria-label="Copy to clipboard"] svg.text-success'))
      assert.equal(await page.page.evaluate(() => window.__readClipboard()), code)
      assert.equal(await page.page.evaluate(() => window.__clipboardWrites.length), asyncWrites)
      assert.equal(await page.page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Copy to clipboard')
      assert.equal(await loginDialog(page).locator('textarea').count(), 0)
      assert.equal(await page.page.getByRole('dialog').isVisible(), true)
    })
  }

  it('shows a failed copy on the button and lets the user copy again', async () => {
    const { page } = await signInPage({ beforeLoad: clipboardLike({ asyncFails: true, commandWorks: false }) })
    const consoleErrors = []
    page.page.on('console', (message) => message.type() === 'error' && consoleErrors.push(message.text()))
    await page.page.getByRole('button', { name: 'login' }).click()
    const copy = loginDialog(page).getByRole('button', { name: 'Copy to clipboard' })
    await copy.click()
    await failedMark(page).waitFor()
    assert.equal(await loginDialog(page).locator('svg.text-success').count(), 0)
    assert.match(await loginDialog(page).locator('.tooltip').getAttribute('data-tip'), /Could not copy/)
    assert.equal(consoleErrors.length, 1)

    // Once the copy command works again, the next click copies.
    await page.page.evaluate(() => delete document.execCommand)
    await copy.click()
    await page.page.waitForFunction(() => document.querySelector('[aria-label="Copy to clipboard"] svg.text-success'))
    assert.equal(await failedMark(page).count(), 0)
    assert.equal(await loginDialog(page).locator('.tooltip').getAttribute('data-tip'), 'Copy to clipboard')
  })
})

describe('settings dialog', () => {
  const dialog = (page) => page.page.locator('#settingsModal')

  it('sends ticks at once and typed numbers 1000 ms after the last change', async () => {
    const page = await env.open()
    await page.started()
    await page.page.getByRole('button', { name: 'Settings' }).click()
    await dialog(page).getByText('Save full resolution pictures locally').waitFor()
    await page.screenshot('settings-dialog')

    const resize = dialog(page).getByRole('checkbox', { name: 'Resize pictures' })
    assert.equal(await resize.isChecked(), true)
    await resize.click()
    await dialog(page).getByRole('checkbox', { name: 'Invert vertical zoom scroll' }).click()
    assert.deepEqual(await page.params('editAppProperty'), [
      ['resize', false],
      ['invertVerticalZoomScroll', true],
    ])

    const [cloudSize, localSize] = await dialog(page).getByRole('spinbutton').all()
    assert.equal(await cloudSize.inputValue(), '1134')
    assert.equal(await localSize.inputValue(), '2268')
    await localSize.fill('')
    await localSize.pressSequentially('2000')
    await page.tick(999)
    assert.equal((await page.params('editAppProperty')).length, 2)
    await page.tick(1)
    assert.deepEqual((await page.params('editAppProperty')).at(-1), ['resizeMaxDimensionLocal', 2000])

    await page.emit('appPropertiesUpdate', { resize: '0', resizeMaxDimensionLocal: '1500', localSaveFolder: 'D:\\Pictures' })
    await page.page.waitForFunction(() => document.querySelector('#settingsModal input[type=text]').value === 'D:\\Pictures')
    assert.equal(await resize.isChecked(), false)
    assert.equal(await localSize.inputValue(), '1500')
    assert.equal(await cloudSize.inputValue(), '1134', 'an empty value shows 1134')
  })

  it('closes with its cross or with Escape, and one click opens it again', async () => {
    const page = await env.open()
    const gear = page.page.getByRole('button', { name: 'Settings' })
    const open = dialog(page).and(page.page.locator('[open]'))
    await gear.click()
    await open.waitFor()
    await page.page.keyboard.press('Escape')
    await open.waitFor({ state: 'detached' })
    await gear.click()
    await open.waitFor()
    await dialog(page).getByRole('button', { name: 'Close' }).click()
    await open.waitFor({ state: 'detached' })
  })
})

async function until(condition, limit = 5000) {
  const end = Date.now() + limit
  while (!condition()) {
    if (Date.now() > end) throw new Error(`not met within ${limit} ms: ${condition}`)
    await new Promise((resolve) => setTimeout(resolve, 10))
  }
}
