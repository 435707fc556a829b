import assert from 'node:assert/strict'
import { describe, it } from 'node:test'
import { T0 } from './support/page.js'
import { pageSuite } from './support/suite.js'

const env = pageSuite()
const MAKER_SITE = 'https://varnolt.com'

describe('start-up', () => {
  it('listens to events after 150 ms and asks for the shell documents at 250 ms', async () => {
    const page = await env.open({ parameters: { mode: 2 } })
    await page.tick(149)
    await page.emit('parametersUpdate', { mode: 1 })
    assert.equal(await page.page.locator('text=Track title:').count(), 1, 'an event before 150 ms is not seen')
    await page.tick(1)
    await page.emit('parametersUpdate', { mode: 1 })
    await page.page.getByText('Project', { exact: true }).waitFor()

    assert.deepEqual(await page.calls(), [])
    await page.tick(99)
    assert.deepEqual(await page.calls(), [])
    await page.tick(1)
    const calls = await page.calls()
    assert.deepEqual(
      calls.filter((call) => call.name.startsWith('send') && call.name !== 'sendProjects').map((call) => [call.name, call.at - T0]),
      [
        ['sendAppProperties', 250],
        ['sendStatus', 250],
        ['sendParameters', 250],
      ],
    )
  })

  it('applies every event kind to the page', async () => {
    const page = await env.open({ parameters: { mode: 2 } })
    await page.started()
    await page.emit('statusUpdate', { status: { logged: true, userEmail: 'ada@example.com', internet: true } })
    await page.page.getByText('ada@example.com').waitFor()
    await page.emit('appPropertiesUpdate', { versionText: 'v9.9' })
    await page.emit('localPicturesUpdate', { a: { id: 'a', position: 0, inserted_at: '2024-01-01T00:00:00Z' } })
    await page.page.getByText('1 / 1').waitFor()
    await page.emit('displayToast', { message: 'A new picture has been received', type: 'success' })
    await page.page.locator('.alert-success', { hasText: 'A new picture has been received' }).waitFor()
  })
})

describe('navigation bar', () => {
  const toggle = (page) => page.page.getByRole('checkbox', { name: 'Mode' })

  for (const [name, options, enabled] of [
    ['local, signed out', { parameters: { mode: 2 } }, false],
    ['local, signed in, no picture', { parameters: { mode: 2 }, status: { logged: true } }, true],
    [
      'local, signed in, a picture',
      { parameters: { mode: 2 }, status: { logged: true }, cachedPictures: { a: 'data:image/jpeg;base64,AA' } },
      false,
    ],
    ['cloud, signed out', { parameters: { mode: 1 } }, true],
    ['cloud, another account', { parameters: { mode: 1 }, status: { logged: true, fromAnotherAccount: true } }, false],
  ]) {
    it(`mode switch in ${name} is ${enabled ? 'enabled' : 'disabled'}`, async () => {
      const page = await env.open(options)
      assert.equal(await toggle(page).isEnabled(), enabled)
    })
  }

  it('asks for the other mode and follows the next parametersUpdate', async () => {
    const page = await env.open({ parameters: { mode: 2 }, status: { logged: true } })
    await page.started()
    await page.clearCalls()
    await toggle(page).click()
    assert.deepEqual(await page.params('toggleMode'), [[1]])
    assert.equal(await toggle(page).isChecked(), false, 'the switch shows the mode the plug-in reports')
    await page.emit('parametersUpdate', { mode: 1 })
    await page.page.getByText('Project', { exact: true }).waitFor()
    assert.equal(await toggle(page).isChecked(), true)
    await toggle(page).click()
    assert.deepEqual(await page.params('toggleMode'), [[1], [2]])
  })

  it('shows only the bars and the handle for a mode that is neither 1 nor 2', async () => {
    const page = await env.open({ parameters: { mode: 0 } })
    assert.equal(await page.page.locator('main').count(), 0)
    assert.equal(await page.page.locator('nav').count(), 1)
    assert.equal(await page.page.locator('footer').count(), 1)
    assert.equal(await page.page.locator('[title="Drag to resize"]').count(), 1)
  })

  it('opens the maker site from the logo', async () => {
    const page = await env.open()
    await page.page.getByText('Varnolt', { exact: true }).click()
    assert.deepEqual(await page.params('openToExternal'), [[MAKER_SITE]])
  })

  it('shows "login" while signed out and opens the sign-in dialog', async () => {
    const page = await env.open({ appProperties: { baseUrl: 'http://127.0.0.1:9' } })
    const button = page.page.getByRole('button', { name: 'login' })
    assert.equal(await button.textContent(), '\u00a0login ')
    await button.click()
    await page.page.locator('#loginModal[open]').waitFor()
  })

  for (const [email, shown] of [
    ['a'.repeat(23) + '@example.com', 'a'.repeat(23) + '@example.com'],
    ['b'.repeat(24) + '@example.com', 'b'.repeat(24) + '@example.co...'],
  ]) {
    it(`shows a ${email.length}-character e-mail as ${shown.length} characters and logs out`, async () => {
      const page = await env.open({ status: { logged: true, userEmail: email } })
      await page.page.getByText(shown, { exact: true }).click()
      await page.page.getByText('Logout').click()
      assert.deepEqual(await page.params('logout'), [[]])
    })
  }
})

describe('footer', () => {
  it('shows the last sync in cloud mode and syncs on a click', async () => {
    const page = await env.open({ parameters: { mode: 1 } })
    const sync = page.page.getByTitle('Click to sync')
    assert.equal(await sync.textContent(), '\u00a0\u00a0Last updated: n/a')
    await page.started()
    await page.emit('statusUpdate', { status: { lastSync: '2024-05-06T07:08:09Z' } })
    assert.match(await sync.textContent(), /Last updated: 06\/05\/2024, 07:08:09/)
    await sync.click()
    assert.deepEqual(await page.params('syncProjects'), [[]])
  })

  it('has no sync line in local mode', async () => {
    const page = await env.open({ parameters: { mode: 2 } })
    assert.equal(await page.page.getByTitle('Click to sync').count(), 0)
  })

  for (const [answer, notice] of [
    [{ version_number: 12, version_text: '1.2' }, true],
    [{ version_number: 11, version_text: '1.1' }, false],
  ]) {
    it(`checks the version after 30 s: version_number ${answer.version_number} ${notice ? 'shows' : 'shows no'} notice`, async () => {
      const requests = []
      const page = await env.open({
        beforeLoad: (p) =>
          p.route('**/api/plugin-version?**', (route) => {
            requests.push(route.request())
            return route.fulfill({ json: answer })
          }),
      })
      const icon = page.page.locator('[data-tip^="A new plugin version is available"]')
      await page.tick(29999)
      assert.equal(requests.length, 0)
      const response = page.page.waitForResponse('**/api/plugin-version?**')
      await page.tick(1)
      await (await response).finished()
      await page.page.evaluate(() => new Promise((resolve) => queueMicrotask(resolve)))
      if (notice) await icon.waitFor()
      assert.equal(await icon.count(), notice ? 1 : 0)
      if (notice) assert.equal(await icon.getAttribute('data-tip'), 'A new plugin version is available: v1.2')
      assert.equal(requests.length, 1)
      assert.equal(new URL(requests[0].url()).search, '?os=windows')
      assert.equal(requests[0].headers()['content-type'], 'application/json')
      assert.equal(await page.page.getByText('v1.0', { exact: true }).count(), 1, 'the own version text stays')
    })
  }

  it('checks again every hour and hides the notice after a failed check', async () => {
    let answer = { version_number: 12, version_text: '1.2' }
    let count = 0
    const page = await env.open({
      beforeLoad: (p) =>
        p.route('**/api/plugin-version?**', (route) => {
          count++
          return answer ? route.fulfill({ json: answer }) : route.fulfill({ body: 'not json' })
        }),
    })
    const icon = page.page.locator('[data-tip^="A new plugin version is available"]')
    await page.tick(30000)
    await icon.waitFor()
    answer = null
    await page.tick(3600000 - 30000)
    await icon.waitFor({ state: 'detached' })
    assert.equal(count, 2)
  })

  it('opens the download page from the version text, with or without a newer version', async () => {
    const page = await env.open()
    await page.page.getByText('v1.0', { exact: true }).click()
    assert.deepEqual(await page.params('openToExternal'), [[`${MAKER_SITE}/plugin-download`]])
  })
})

describe('toasts and resizing', () => {
  it('shows a toast in the top end corner for 4000 ms', async () => {
    const page = await env.open()
    await page.started()
    await page.emit('displayToast', '{"message":"An error occured","type":"error"}')
    const toast = page.page.locator('.toast .alert-error', { hasText: 'An error occured' })
    await toast.waitFor()
    const box = await page.page.locator('.toast').boundingBox()
    assert.ok(box.y < 100 && box.x + box.width > 900, `toast at ${JSON.stringify(box)}`)
    await page.tick(3999)
    assert.equal(await toast.count(), 1)
    await page.tick(1)
    await toast.waitFor({ state: 'detached' })
  })

  it('asks for at least 600 x 500, at most once per frame, and sends the last size on release', async () => {
    const page = await env.open()
    const handle = page.page.getByTitle('Drag to resize')
    const box = await handle.boundingBox()
    const x = box.x + 8
    const y = box.y + 8
    await page.page.mouse.move(x, y)
    await page.page.mouse.down()
    await page.page.mouse.move(x + 40, y + 30)
    await page.page.mouse.move(x + 50, y + 36)
    assert.deepEqual(await page.params('resizeEditor'), [], 'nothing before the next frame')
    await page.tick(20)
    assert.deepEqual(await page.params('resizeEditor'), [[1050, 720]])
    await page.page.mouse.move(x - 900, y - 900)
    await page.page.mouse.up()
    assert.deepEqual(await page.params('resizeEditor'), [
      [1050, 720],
      [600, 500],
    ])
  })

  it('follows the pointer on the screen while the view under it moves as the window grows', async () => {
    // A web view may shift its client coordinates by a few pixels at each resize of its window;
    // the size must follow the hand, not the view.
    const page = await env.open()
    await page.page.evaluate(() => {
      const handle = document.querySelector('[title="Drag to resize"]')
      const at = (type, target, client, screen) =>
        target.dispatchEvent(
          new PointerEvent(type, {
            bubbles: true,
            cancelable: true,
            pointerId: 1,
            pointerType: 'mouse',
            isPrimary: true,
            clientX: client[0],
            clientY: client[1],
            screenX: screen[0],
            screenY: screen[1],
          }),
        )
      at('pointerdown', handle, [992, 676], [1032, 716])
      at('pointermove', window, [1160, 756], [1182, 796])
      at('pointerup', window, [1160, 756], [1182, 796])
    })
    assert.deepEqual(await page.params('resizeEditor'), [[1150, 764]])
  })
})
