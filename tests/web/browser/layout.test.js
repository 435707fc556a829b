// No view may be wider than the window: a horizontal scrollbar lies over the resize handle, and a
// drag on the handle then scrolls the page instead of resizing the window.
import assert from 'node:assert/strict'
import { describe, it } from 'node:test'
import { drawPictures } from './support/pictures.js'
import { pageSuite } from './support/suite.js'

const env = pageSuite()

const SIZES = [
  [600, 500],
  [640, 520],
  [777, 555],
  [1000, 684],
  [1440, 900],
]

const local = (id, position, extra = {}) => ({ id, position, type: 'picture', inserted_at: `2024-03-0${position + 1}T09:30:00Z`, ...extra })
const cloud = (id, position) => ({
  ...local(id, position),
  url: { full: `https://service.example/pictures/${id}.jpg` },
  description: 'Overheads\nmoved closer',
})

const localRecords = {
  a: local('a', 0, {
    description: 'A long description that wraps over several lines of the area '.repeat(4),
    local_path: '/home/user/Documents/Varnolt/2024-3-1_Drums_ab12/pic a.jpg',
  }),
  b: local('b', 1),
}
const projects = {
  projects: {
    p1: {
      id: 'p1',
      title: 'A project whose title is far longer than any select of the cloud view could show '.repeat(2),
      versions: {
        v1: { id: 'v1', title: 'Mix 1', tracks: { t1: { id: 't1', title: 'Opening', items: { a: cloud('a', 0), b: cloud('b', 1) } } } },
      },
    },
  },
}
const signedIn = { internet: true, logged: true, userAccountId: 'acc', userEmail: 'a.very.long.address.of.thirty-five@example.com' }

const localWithPictures = { parameters: { mode: 2, localTrackTitle: 'Drums' }, status: signedIn, localPictures: localRecords }
const openSettings = (page) => page.page.getByRole('button', { name: 'Settings' }).click()

// Each view as a user sees it: [name, options of the page, pictures shown, what the user did].
const VIEWS = [
  ['the empty local view', { parameters: { mode: 2, localTrackTitle: 'Drums' } }, false],
  ['the local view with pictures', localWithPictures, true],
  ['the signed-out cloud view', { parameters: { mode: 1 }, status: { internet: false } }, false],
  [
    'the cloud view with pictures',
    { parameters: { mode: 1, selectedProjectId: 'p1', selectedVersionId: 'v1', selectedTrackId: 't1' }, status: signedIn, projects },
    true,
  ],
  ['the settings dialog over the local view with pictures', localWithPictures, true, openSettings],
]

const overflow = (page) =>
  page.page.evaluate(() =>
    [document.documentElement, document.body].map((element) => ({ scrollWidth: element.scrollWidth, clientWidth: element.clientWidth })),
  )

describe('layout', () => {
  for (const [name, options, withPictures, userAction] of VIEWS) {
    it(`keeps ${name} within the window's width at every size from 600 x 500`, async () => {
      const page = await env.open(options)
      await page.started()
      if (withPictures) {
        const [a, b] = await drawPictures(page.page, [
          { width: 4000, height: 600, hue: 20, label: 'Wide' },
          { width: 600, height: 4000, hue: 200, label: 'Tall' },
        ])
        await page.emit('cachedPicturesUpdate', { a, b })
        await page.page.getByText('1 / 2').waitFor()
      }
      await userAction?.(page)
      const failures = []
      for (const [width, height] of SIZES) {
        await page.page.setViewportSize({ width, height })
        await page.tick(50)
        for (const { scrollWidth, clientWidth } of await overflow(page)) {
          if (scrollWidth > clientWidth) failures.push(`${width} x ${height}: ${scrollWidth} > ${clientWidth}`)
        }
        // Hovering every tooltip shows its text; shown or not, none may widen the page. An open
        // modal dialog takes the pointer: then its own tooltips are the ones a user can show.
        const openDialog = page.page.locator('dialog[open]')
        const scope = (await openDialog.count()) > 0 ? openDialog : page.page
        for (const tip of await scope.locator('[data-tip]').all()) {
          if (!(await tip.isVisible())) continue
          await tip.hover()
          for (const { scrollWidth, clientWidth } of await overflow(page)) {
            if (scrollWidth > clientWidth)
              failures.push(`${width} x ${height}, "${await tip.getAttribute('data-tip')}" shown: ${scrollWidth} > ${clientWidth}`)
          }
        }
        await page.page.mouse.move(0, 0)
      }
      await page.screenshot(`layout-${name.replaceAll(' ', '-')}-1440x900`)
      assert.deepEqual(failures, [])
    })
  }
})
