import assert from 'node:assert/strict'
import { describe, it } from 'node:test'
import { T0 } from './support/page.js'
import { drawPictures } from './support/pictures.js'
import { pageSuite } from './support/suite.js'

const env = pageSuite()

const item = (id, position, extra = {}) => ({
  id,
  type: 'picture',
  position,
  inserted_at: `2024-04-0${position + 1}T10:00:00Z`,
  url: { full: `https://service.example/pictures/${id}.jpg` },
  ...extra,
})

const projects = {
  projects: {
    p1: {
      id: 'p1',
      title: 'Debut album',
      versions: {
        v1: {
          id: 'v1',
          title: 'Mix 1',
          tracks: {
            t1: {
              id: 't1',
              title: 'Opening',
              items: { c: item('c', 2), a: item('a', 0, { description: 'Vocal booth\nSecond take' }), b: item('b', 1) },
            },
            t2: { id: 't2', title: 'Ballad', items: { d: item('d', 0), e: item('e', 1) } },
          },
        },
        v2: { id: 'v2', title: 'Mix 2', tracks: {} },
      },
    },
    p2: { id: 'p2', title: 'Live session', versions: {} },
  },
}

const signedIn = { internet: true, logged: true, userAccountId: 'acc', userEmail: 'ada@example.com' }
const selection = { mode: 1, selectedProjectId: 'p1', selectedVersionId: 'v1', selectedTrackId: 't1' }

const select = (page, label) => page.page.getByRole('combobox', { name: label })
const optionTexts = (page, label) => select(page, label).locator('option').allTextContents()
const iconButton = (page, tip) => page.page.locator(`[data-tip="${tip}"] > button`)

async function cloudView({ status = signedIn, parameters = selection } = {}) {
  const page = await env.open({ parameters, status, projects })
  await page.started()
  return page
}

describe('cloud selects', () => {
  it('lists projects, versions and tracks of the selection and sends picks', async () => {
    const page = await cloudView()
    assert.deepEqual(
      (await page.calls('sendProjects')).map((call) => call.at - T0),
      [250],
    )
    assert.deepEqual(await optionTexts(page, 'Project'), ['Debut album', 'Live session'])
    assert.deepEqual(await optionTexts(page, 'Version'), ['Mix 1', 'Mix 2'])
    assert.deepEqual(await optionTexts(page, 'Track'), ['Opening', 'Ballad'])
    assert.equal(await select(page, 'Track').inputValue(), 't1')
    await select(page, 'Project').selectOption('p2')
    await select(page, 'Version').selectOption('v2')
    await select(page, 'Track').selectOption('t2')
    assert.deepEqual(
      (await page.calls()).filter((call) => call.name.startsWith('setSelected')).map((call) => [call.name, ...call.params]),
      [
        ['setSelectedProjectId', 'p2'],
        ['setSelectedVersionId', 'v2'],
        ['setSelectedTrackId', 't2'],
      ],
    )
    await page.emit('parametersUpdate', { ...selection, selectedProjectId: 'p2', selectedVersionId: '', selectedTrackId: '' })
    await page.page.waitForFunction(() => document.querySelectorAll('select[aria-label="Version"] option').length === 0)
    assert.deepEqual(await optionTexts(page, 'Track'), [])
    assert.equal(await page.page.locator('[data-tip="Create a new track"], [aria-label="Create a new track"]').count(), 0)
  })

  it('has no version or track options without a selected project', async () => {
    const page = await cloudView({ parameters: { mode: 1 } })
    assert.deepEqual(await optionTexts(page, 'Version'), [])
    assert.deepEqual(await optionTexts(page, 'Track'), [])
    assert.equal(await select(page, 'Project').inputValue(), '')
  })

  for (const [name, status, alert] of [
    ['offline', { internet: false, logged: true }, "Can't connect to Varnolt. Please check your Internet connection."],
    ['signed out', { internet: true, logged: false }, 'You are not logged in. This instance is in read-only mode.'],
    [
      'another account',
      { ...signedIn, fromAnotherAccount: true },
      'This track was created by another user. This instance is in read-only mode.',
    ],
  ]) {
    it(`is read-only ${name}, with its alert`, async () => {
      const page = await cloudView({ status })
      await page.page.getByRole('alert').filter({ hasText: alert }).waitFor()
      assert.equal(await page.page.getByRole('alert').count(), 1)
      for (const label of ['Project', 'Version', 'Track']) assert.equal(await select(page, label).isDisabled(), true)
      assert.equal(await page.page.getByRole('button', { name: 'Create a new track' }).count(), 0)
    })
  }

  it('creates a project from the panel, also signed out, with the title trimmed', async () => {
    const page = await cloudView({ status: { internet: true, logged: false } })
    await page.page.getByRole('button', { name: 'Create a new project' }).click()
    const panel = page.page.locator('.dropdown-content', { hasText: 'Create a new project' })
    const create = panel.getByRole('button', { name: 'Create project' })
    await panel.getByRole('textbox').fill('   ')
    assert.equal(await create.isDisabled(), true)
    await panel.getByRole('textbox').fill('  New EP  ')
    await create.click()
    await page.waitForCall('createProject')
    assert.deepEqual(await page.params('createProject'), [['New EP']])
    await page.page.waitForFunction(() => document.activeElement === document.body)
  })

  it('creates a track when signed in with a project and a version, keeping the title on failure', async () => {
    const page = await cloudView()
    await page.setReply('createTrack', false)
    await page.page.getByRole('button', { name: 'Create a new track' }).click()
    const panel = page.page.locator('.dropdown-content', { hasText: 'Create a new track' })
    await panel.getByRole('textbox').fill('Outro')
    await panel.getByRole('button', { name: 'Create track' }).click()
    await page.waitForCall('createTrack')
    assert.equal(await panel.getByRole('textbox').inputValue(), 'Outro')
  })
})

describe('cloud pictures', () => {
  it('shows the track pictures by position and asks for missing full-size pictures', async () => {
    const page = await cloudView()
    const [a, b, c, aHD] = await drawPictures(page.page, [
      { width: 900, height: 600, hue: 30, label: 'Vocal booth' },
      { width: 900, height: 600, hue: 160, label: 'Console' },
      { width: 600, height: 900, hue: 250, label: 'Guitar' },
      { width: 1800, height: 1200, hue: 30, label: 'Vocal booth HD' },
    ])
    await page.emit('cachedPicturesUpdate', { a, b, c })
    const position = page.page.getByTestId('position')
    await position.waitFor()
    assert.equal((await position.textContent()).trim(), '1 / 3')
    const background = () => page.page.locator('#zoomable').evaluate((element) => element.style.backgroundImage)
    assert.ok((await background()).includes(a))
    const downloads = (await page.params('downloadPicture')).length
    assert.ok(downloads >= 1 && (await page.params('downloadPicture')).every(([id]) => id === 'a'))
    await page.emit('cachedPicturesHDUpdate', { a: aHD })
    await page.page.waitForFunction((url) => document.querySelector('#zoomable').style.backgroundImage.includes(url), aHD)
    await page.emit('cachedPicturesUpdate', { a, b, c, x: a })
    assert.equal((await page.params('downloadPicture')).length, downloads, 'no request once the full size is there')

    const time = page.page.locator('time')
    assert.equal(await time.getAttribute('datetime'), '2024-04-01T10:00:00Z')
    assert.equal(await time.getAttribute('title'), '2024-04-01T10:00:00Z')
    await page.screenshot('cloud-view')

    await page.page.keyboard.press('ArrowRight')
    assert.equal((await position.textContent()).trim(), '1 / 3', 'no arrow keys in the cloud view')
    await page.page.getByRole('button', { name: 'Next picture' }).click()
    assert.ok((await background()).includes(b))
    assert.deepEqual((await page.params('downloadPicture')).at(-1), ['b'])
    await iconButton(page, 'Open in fullscreen').click()
    await iconButton(page, 'Open in external browser / download').click()
    assert.deepEqual(await page.params('openInFullscreen'), [['b']])
    assert.deepEqual(await page.params('openToExternal'), [['https://service.example/pictures/b.jpg']])
  })

  it('keeps the index when the track changes unless it falls off the end', async () => {
    const page = await cloudView()
    const position = page.page.getByTestId('position')
    await page.page.getByRole('button', { name: 'Next picture' }).click()
    await page.emit('parametersUpdate', { ...selection, selectedTrackId: 't2' })
    await page.page.getByText('2 / 2').waitFor()
    await page.emit('parametersUpdate', selection)
    await page.page.getByText('2 / 3').waitFor()
    await page.page.getByRole('button', { name: 'Next picture' }).click()
    await page.emit('parametersUpdate', { ...selection, selectedTrackId: 't2' })
    await page.page.getByText('1 / 2').waitFor()
    assert.equal((await position.textContent()).trim(), '1 / 2')
  })

  it('edits the description when signed in and shows it read-only when signed out', async () => {
    const page = await cloudView()
    const area = page.page.getByRole('textbox', { name: 'Description' })
    assert.equal(await area.inputValue(), 'Vocal booth\nSecond take')
    await area.fill('Vocal booth, final')
    await page.tick(1000)
    assert.deepEqual(await page.params('editPictureDescription'), [['a', 'Vocal booth, final']])

    await page.emit('statusUpdate', { status: { internet: true, logged: false } })
    await area.waitFor({ state: 'detached' })
    const text = page.page.locator('p.whitespace-pre-line')
    assert.equal(await text.textContent(), 'Vocal booth\nSecond take')
    await page.page.getByRole('button', { name: 'Next picture' }).click()
    assert.equal(await text.count(), 0, 'no description, nothing shown')
  })
})
