import { afterEach, describe, expect, it, vi } from 'vitest'
import { fittedSize, keepUnderPointer, wheelPixels, ZoomNPan } from '../../../web/src/lib/ZoomNPan.js'

const attached = []

/** An element of the given inner size showing a picture of the given natural size. */
async function zoomOver({ width = 500, height = 500, natural = { width: 500, height: 500 }, loadSize } = {}) {
  const element = document.createElement('div')
  element.style.backgroundImage = 'url("data:image/jpeg;base64,AAAA")'
  Object.defineProperty(element, 'clientWidth', { value: width })
  Object.defineProperty(element, 'clientHeight', { value: height })
  element.getBoundingClientRect = () => ({ left: 0, top: 0, width, height, right: width, bottom: height })
  document.body.append(element)
  const zoom = new ZoomNPan(element, { loadSize: loadSize ?? (() => Promise.resolve(natural)) })
  attached.push(zoom)
  await Promise.resolve()
  await Promise.resolve()
  return { element, zoom }
}

afterEach(() => {
  attached.splice(0).forEach((zoom) => zoom.destroy())
  document.body.innerHTML = ''
})

function wheel(element, deltaY, x = 250, y = 250) {
  const event = new WheelEvent('wheel', { deltaY, cancelable: true, bubbles: true })
  // happy-dom's WheelEvent carries no pointer position.
  Object.defineProperties(event, { clientX: { value: x }, clientY: { value: y } })
  element.dispatchEvent(event)
  return event
}
const mouse = (target, type, x, y, buttons) =>
  target.dispatchEvent(new MouseEvent(type, { clientX: x, clientY: y, button: 0, buttons, bubbles: true }))
const shown = (element) => [element.style.backgroundSize, element.style.backgroundPosition]

describe('wheel zoom', () => {
  it('snaps 106 to 100 and shows 112 on the second step', async () => {
    const { element } = await zoomOver()
    expect(wheel(element, -10).defaultPrevented).toBe(true)
    expect(shown(element)).toEqual(['', '50% 50%'])
    wheel(element, -10)
    expect(element.style.backgroundSize).toBe('560px 560px')
  })

  it('stays within 100 and 300 percent', async () => {
    const { element } = await zoomOver()
    wheel(element, 200)
    expect(element.style.backgroundSize).toBe('')
    wheel(element, -1000)
    expect(element.style.backgroundSize).toBe('1500px 1500px')
    wheel(element, -10)
    expect(element.style.backgroundSize).toBe('1500px 1500px')
    // The running total was clamped at 300: one step back shows less at once.
    wheel(element, 10)
    expect(element.style.backgroundSize).toBe('1470px 1470px')
  })

  it('keeps the picture point under the pointer on a picture that fills the element', async () => {
    const { element } = await zoomOver()
    wheel(element, -1000 / 6, 100, 400) // to 200 %: 1000 px shown in 500 px
    // The point at (100, 400) of a 500 px picture is at 20 % / 80 % of it; at 1000 px it lies at
    // (200, 800), so the picture moves by 100 and 400 px: 100 / (500 - 1000) -> 20 %, 400 / 500 -> 80 %.
    expect(shown(element)).toEqual(['1000px 1000px', '20% 80%'])
  })

  it('keeps an axis centred while the picture still fits along it', async () => {
    const { element } = await zoomOver({ natural: { width: 1000, height: 250 } })
    wheel(element, -1000 / 6, 0, 0) // 200 %: 1000 x 250 in 500 x 500
    expect(shown(element)).toEqual(['1000px 250px', '0% 50%'])
  })

  it('zooms by percentage and re-centres while the picture is still loading', async () => {
    const { element } = await zoomOver({ loadSize: () => new Promise(() => {}) })
    wheel(element, -1000 / 6, 0, 0)
    expect(shown(element)).toEqual(['200%', '50% 50%'])
  })
})

describe('keepUnderPointer and sizes', () => {
  it.each([
    // p, q, c, old, new, result
    [50, 100, 500, 500, 400, 50],
    [50, 250, 500, 500, 1000, 50],
    [50, 0, 500, 500, 1000, 0],
    [50, 500, 500, 500, 1000, 100],
    [0, 100, 500, 1000, 1500, 5],
    [50, 250, 500, 0, 1000, 50],
  ])('keepUnderPointer(%s, %s, %s, %s, %s) is %s', (p, q, c, oldSize, newSize, result) => {
    expect(keepUnderPointer(p, q, c, oldSize, newSize)).toBeCloseTo(result, 9)
  })

  it.each([
    [[1000, 500, 500, 500], { width: 500, height: 250 }],
    [[500, 1000, 500, 500], { width: 250, height: 500 }],
    [[0, 0, 500, 500], null],
    [[1000, 500, 0, 500], null],
  ])('fittedSize(%j) is %j', (args, result) => {
    expect(fittedSize(...args)).toEqual(result)
  })

  it.each([
    [{ deltaY: -3, deltaMode: 1 }, -120],
    [{ deltaY: 1, deltaMode: 2 }, 800],
    [{ wheelDeltaY: 120 }, -10],
    [{ wheelDelta: -240 }, 20],
    [{ detail: 3 }, 30],
    [{ deltaY: 0, deltaMode: 1 }, 0],
  ])('wheelPixels(%j) is %s', (event, pixels) => {
    expect(wheelPixels(event)).toBe(pixels)
  })
})

describe('drag', () => {
  it('moves nothing at scale 100', async () => {
    const { element } = await zoomOver()
    mouse(element, 'mousedown', 100, 100, 1)
    mouse(element, 'mousemove', 200, 200, 1)
    expect(element.style.backgroundPosition).toBe('50% 50%')
  })

  it.each([
    [false, false, '52% 46%'],
    [true, true, '48% 54%'],
  ])('moves against the pointer unless inverted (horizontal %s, vertical %s)', async (horizontal, vertical, position) => {
    const { element, zoom } = await zoomOver()
    zoom.invertHorizontalScroll = horizontal
    zoom.invertVerticalScroll = vertical
    wheel(element, -1000 / 6) // 200 %: 500 px overflow on both axes
    mouse(element, 'mousedown', 100, 100, 1)
    mouse(element, 'mousemove', 110, 80, 1)
    expect(element.style.backgroundPosition).toBe(position)
  })

  it.each([
    ['a move without the main button (a release outside the window)', (element) => mouse(element, 'mousemove', 100, 100, 0)],
    ['a release anywhere in the window', () => mouse(window, 'mouseup', 100, 100, 0)],
  ])('ends on %s', async (_case, end) => {
    const { element } = await zoomOver()
    wheel(element, -1000 / 6)
    mouse(element, 'mousedown', 100, 100, 1)
    end(element)
    mouse(element, 'mousemove', 150, 150, 1)
    expect(element.style.backgroundPosition).toBe('50% 50%')
  })
})

describe('lifecycle', () => {
  it('reset reports whether there was anything to undo', async () => {
    const { element, zoom } = await zoomOver()
    expect(zoom.reset()).toBe(false)
    wheel(element, -100, 0, 0)
    expect(zoom.reset()).toBe(true)
    expect(shown(element)).toEqual(['', '50% 50%'])
    expect(zoom.reset()).toBe(false)
  })

  it('refuses a second ZoomNPan on one element', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const { element } = await zoomOver()
    const second = new ZoomNPan(element, { loadSize: () => Promise.resolve({ width: 500, height: 500 }) })
    expect(error).toHaveBeenCalledWith('ZoomNPan This element is already initialized')
    second.destroy()
    expect(element.hasAttribute('data-zoom-and-pan')).toBe(true)
  })

  it('destroy detaches and clears its styles', async () => {
    const { element, zoom } = await zoomOver()
    wheel(element, -100)
    zoom.destroy()
    expect(element.hasAttribute('data-zoom-and-pan')).toBe(false)
    expect(shown(element)).toEqual(['', ''])
    wheel(element, -100)
    expect(shown(element)).toEqual(['', ''])
  })

  it('loads a new picture once and recomputes sizes after refresh', async () => {
    const loadSize = vi.fn((address) =>
      Promise.resolve(address.endsWith('BBBB') ? { width: 1000, height: 500 } : { width: 500, height: 500 }),
    )
    const { element, zoom } = await zoomOver({ loadSize })
    wheel(element, -1000 / 6)
    element.style.backgroundImage = "url('data:image/jpeg;base64,BBBB')"
    zoom.refresh()
    zoom.refresh()
    await Promise.resolve()
    await Promise.resolve()
    expect(loadSize).toHaveBeenCalledTimes(2)
    expect(element.style.backgroundSize).toBe('1000px 500px')
  })
})
