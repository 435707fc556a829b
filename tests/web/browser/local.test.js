import assert from 'node:assert/strict'
import fs from 'node:fs/promises'
import os from 'node:os'
import path from 'node:path'
import { describe, it } from 'node:test'
import { drawPictures, payloadBytes } from './support/pictures.js'
import { pageSuite } from './support/suite.js'

const env = pageSuite()
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/

const records = {
  x: { id: 'x', position: 2, type: 'picture', inserted_at: '2024-03-03T09:30:00Z' },
  y: {
    id: 'y',
    position: 0,
    type: 'picture',
    inserted_at: '2024-03-01T18:05:00Z',
    description: 'Drum room, overheads moved closer',
    local_path: '/home/user/Documents/Varnolt/2024-3-1_Drums_ab12/pic y.jpg',
  },
  z: { id: 'z', position: 1, type: 'picture', inserted_at: '2024-03-02T11:00:00Z', description: 'Amp settings' },
}

/** The local view, started, with the three pictures above as the editor sends them. */
async function localWithPictures(options = {}) {
  const page = await env.open({ parameters: { mode: 2, localTrackTitle: 'Drums' }, ...options })
  await page.started()
  const [x, y, z] = await drawPictures(page.page, [
    { width: 1200, height: 800, hue: 20, label: 'Take 3' },
    { width: 1200, height: 800, hue: 200, label: 'Drum room' },
    { width: 800, height: 1200, hue: 280, label: 'Amp' },
  ])
  await page.emit('localPicturesUpdate', records)
  await page.emit('cachedPicturesUpdate', { x, y, z })
  await page.page.getByText('1 / 3').waitFor()
  await page.clearCalls()
  return { page, urls: { x, y, z } }
}

const shownPicture = (page) => page.page.locator('#zoomable').evaluate((element) => element.style.backgroundImage)
const button = (page, name) => page.page.getByRole('button', { name, exact: true })
// An icon button, found by its tooltip (the delete dialog has a "Delete" button too).
const iconButton = (page, tip) => page.page.locator(`[data-tip="${tip}"] > button`)

describe('local pictures', () => {
  it('lists the pictures by position and browses them with chevrons, keys and the position text', async () => {
    const { page, urls } = await localWithPictures()
    assert.ok((await shownPicture(page)).includes(urls.y))
    assert.equal(await page.page.getByRole('textbox', { name: 'Description' }).inputValue(), records.y.description)
    await page.screenshot('local-view')

    const position = page.page.getByTestId('position')
    await button(page, 'Next picture').click()
    assert.equal((await position.textContent()).trim(), '2 / 3')
    assert.ok((await shownPicture(page)).includes(urls.z))
    await page.page.keyboard.press('ArrowRight')
    assert.equal((await position.textContent()).trim(), '3 / 3')
    await page.page.keyboard.press('ArrowRight')
    assert.equal((await position.textContent()).trim(), '1 / 3')
    await page.page.keyboard.press('ArrowLeft')
    assert.equal((await position.textContent()).trim(), '3 / 3')
    await position.click()
    assert.equal((await position.textContent()).trim(), '1 / 3')

    for (const field of [page.page.locator('#local-track-title'), page.page.getByRole('textbox', { name: 'Description' })]) {
      await field.focus()
      await page.page.keyboard.press('ArrowRight')
      assert.equal((await position.textContent()).trim(), '1 / 3', 'keys in a text field move its cursor only')
    }
  })

  it('moves, rotates and opens the current picture', async () => {
    const { page } = await localWithPictures()
    await button(page, 'Move up').click()
    assert.deepEqual(await page.calls(), [], 'the first picture cannot move up')
    await button(page, 'Move down').click()
    assert.deepEqual(await page.params('moveLocalPictureToPosition'), [['y', 1]])
    assert.equal((await page.page.getByTestId('position').textContent()).trim(), '2 / 3')

    await button(page, 'Previous picture').click()
    await button(page, 'Rotate -90°').click()
    await button(page, 'Rotate 90°').click()
    await button(page, 'Open in fullscreen').click()
    await button(page, 'Open in browser').click()
    assert.deepEqual(
      (await page.calls()).slice(1).map((call) => [call.name, ...call.params]),
      [
        ['rotateLocalPicture', 'y', false],
        ['rotateLocalPicture', 'y', true],
        ['openInFullscreen', 'y'],
        ['openToExternal', `file://${records.y.local_path}`],
      ],
    )
    await button(page, 'Next picture').click()
    assert.equal(await button(page, 'Open in browser').count(), 0, 'no file, no "Open in browser"')
    await button(page, 'Next picture').click()
    await button(page, 'Move down').click()
    assert.deepEqual(await page.params('moveLocalPictureToPosition'), [['y', 1]], 'the last picture cannot move down')
    await button(page, 'Move up').click()
    assert.deepEqual(await page.params('moveLocalPictureToPosition'), [
      ['y', 1],
      ['x', 1],
    ])
  })

  it('calls nothing for moves of a single picture, and greys both', async () => {
    const page = await env.open({ parameters: { mode: 2 }, localPictures: { only: { id: 'only', position: 0 } } })
    for (const name of ['Move up', 'Move down']) {
      assert.match(await button(page, name).getAttribute('class'), /text-base-content\/30/)
      await button(page, name).click()
    }
    assert.deepEqual(await page.params('moveLocalPictureToPosition'), [])
  })

  it('deletes the picture current at the click, after asking', async () => {
    const { page } = await localWithPictures()
    const dialog = page.page.locator('dialog[open]', { hasText: 'Delete picture' })
    await iconButton(page, 'Delete').click()
    await dialog.getByText('Are you sure you want to delete this picture?').waitFor()
    await page.screenshot('local-delete-dialog')
    await dialog.getByRole('button', { name: 'Cancel' }).click()
    await dialog.waitFor({ state: 'detached' })

    await iconButton(page, 'Delete').click()
    await page.page.keyboard.press('Escape')
    await dialog.waitFor({ state: 'detached' })
    await iconButton(page, 'Delete').click()
    await dialog.waitFor()
    await page.page.keyboard.press('ArrowRight')
    assert.equal((await page.page.getByTestId('position').textContent()).trim(), '2 / 3', 'keys still browse')
    await dialog.getByRole('button', { name: 'Delete' }).click()
    await dialog.waitFor({ state: 'detached' })
    assert.deepEqual(await page.params('deleteLocalPicture'), [['z']])

    const { z, ...rest } = records
    await page.emit('localPicturesUpdate', { ...rest, x: { ...records.x, position: 1 } })
    await page.page.getByText('2 / 2').waitFor()
    assert.equal(await page.page.getByRole('textbox', { name: 'Description' }).inputValue(), '', 'the next picture took its place')
  })

  it('opens the viewer on a double click at rest, and only resets a zoomed picture', async () => {
    const { page } = await localWithPictures()
    const picture = page.page.locator('#zoomable')
    await picture.dblclick()
    assert.deepEqual(await page.params('openInFullscreen'), [['y']])
    await picture.hover()
    await page.page.mouse.wheel(0, -200)
    await page.page.waitForFunction(() => document.querySelector('#zoomable').style.backgroundSize !== '')
    await picture.dblclick()
    assert.deepEqual(await page.params('openInFullscreen'), [['y']])
    assert.equal(await picture.evaluate((element) => element.style.backgroundSize), '')
    await picture.dblclick()
    assert.deepEqual(await page.params('openInFullscreen'), [['y'], ['y']])
  })

  it('adds pictures from disk in order, each under a new id, and can add the same file again', async () => {
    const page = await env.open({ parameters: { mode: 2 } })
    const [png, jpeg] = await drawPictures(page.page, [
      { width: 64, height: 48, hue: 100, label: 'A', type: 'image/png' },
      { width: 48, height: 64, hue: 300, label: 'B' },
    ])
    const folder = await fs.mkdtemp(path.join(os.tmpdir(), 'varnolt-page-'))
    const files = [path.join(folder, 'first.png'), path.join(folder, 'second.jpg')]
    await fs.writeFile(files[0], payloadBytes(png))
    await fs.writeFile(files[1], payloadBytes(jpeg))

    const chooser = page.page.locator('#local-file-upload')
    assert.equal(await chooser.getAttribute('accept'), 'image/png, image/jpeg')
    const picker = page.page.waitForEvent('filechooser')
    await page.page.getByRole('button', { name: 'Add picture(s) from disk' }).click()
    await (await picker).setFiles(files)
    await page.waitForCall('addLocalPicture', 2)
    await page.page.waitForFunction(() => document.querySelector('#local-file-upload').value === '')

    await chooser.setInputFiles([files[0]])
    await page.waitForCall('addLocalPicture', 3)
    const calls = await page.params('addLocalPicture')
    assert.deepEqual(
      calls.map(([, url]) => url.slice(0, url.indexOf(',') + 1)),
      ['data:image/png;base64,', 'data:image/jpeg;base64,', 'data:image/png;base64,'],
    )
    assert.deepEqual(payloadBytes(calls[0][1]), await fs.readFile(files[0]))
    assert.deepEqual(payloadBytes(calls[1][1]), await fs.readFile(files[1]))
    assert.ok(calls.every(([id]) => UUID.test(id)))
    assert.equal(new Set(calls.map(([id]) => id)).size, 3)
    await fs.rm(folder, { recursive: true })
  })

  it('sends a typed description 1000 ms after the last keystroke', async () => {
    const { page } = await localWithPictures()
    const area = page.page.getByRole('textbox', { name: 'Description' })
    assert.equal(await area.getAttribute('placeholder'), 'Picture description, comment...')
    await area.fill('')
    await area.pressSequentially('Snare')
    await page.tick(999)
    assert.deepEqual(await page.params('editLocalDescription'), [])
    await page.tick(1)
    assert.deepEqual(await page.params('editLocalDescription'), [['y', 'Snare']])
  })
})

describe('local track', () => {
  it('explains the title, refreshes it and shows both links', async () => {
    const page = await env.open({ parameters: { mode: 2, localTrackTitle: 'Drums' }, status: { localLanConnected: true } })
    await page.started()
    await page.clearCalls()
    assert.equal(await page.page.locator('#local-track-title').inputValue(), 'Drums')
    const indicator = page.page.getByRole('button', { name: /^Local network:/ })
    assert.equal(await indicator.getAttribute('aria-label'), 'Local network: connected, Internet sync: not connected')
    await indicator.click()
    await page.tick(100)
    assert.deepEqual(await page.params('setLocalTrackTitle'), [['Drums_'], ['Drums']])
  })
})
