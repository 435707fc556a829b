// Wheel zoom and drag panning of an element's background picture; only the element's background
// size and position are touched, the picture itself never is.

const ATTRIBUTE = 'data-zoom-and-pan'
const clamp = (value, low, high) => Math.min(high, Math.max(low, value))

/** The picture scaled to fit whole into cw x ch, or null while a size is unknown. */
export function fittedSize(naturalWidth, naturalHeight, cw, ch) {
  if (!naturalWidth || !naturalHeight || !cw || !ch) return null
  let width = cw
  let height = (cw * naturalHeight) / naturalWidth
  if (height > ch) {
    height = ch
    width = (ch * naturalWidth) / naturalHeight
  }
  return { width, height }
}

/**
 * The new position (percent) along one axis that keeps the picture point under the pointer in
 * place: p old position, q pointer, c element size, old and new the displayed picture sizes.
 */
export function keepUnderPointer(p, q, c, oldSize, newSize) {
  if (newSize <= c) return 50
  const offset = (p / 100) * (c - oldSize)
  const fraction = oldSize === 0 ? 0.5 : clamp((q - offset) / oldSize, 0, 1)
  return clamp(((q - fraction * newSize) / (c - newSize)) * 100, 0, 100)
}

/** The wheel's vertical movement in pixels. */
export function wheelPixels(event) {
  let d
  if (event.deltaY !== undefined) d = event.deltaY
  else if (event.wheelDeltaY !== undefined) d = 10 * (-event.wheelDeltaY / 120)
  else if (event.wheelDelta !== undefined) d = 10 * (-event.wheelDelta / 120)
  else d = 10 * (event.detail || 0)
  if (d !== 0) {
    if (event.deltaMode === 1) d *= 40
    else if (event.deltaMode === 2) d *= 800
  }
  return d
}

function backgroundAddress(element) {
  const image = getComputedStyle(element).backgroundImage || ''
  const match = /url\(\s*(['"]?)(.*?)\1\s*\)/s.exec(image)
  return match ? match[2] : null
}

function loadNaturalSize(address) {
  return new Promise((resolve, reject) => {
    const image = new Image()
    image.onload = () => resolve({ width: image.naturalWidth, height: image.naturalHeight })
    image.onerror = reject
    image.src = address
  })
}

export class ZoomNPan {
  minScale = 100
  maxScale = 300
  snap = 9
  invertVerticalScroll = false
  invertHorizontalScroll = false

  #element
  #loadSize
  #attached = false
  #targetScale = 100
  #scale = 100
  #x = 50
  #y = 50
  #dragging = false
  #last = { x: 0, y: 0 }
  #address = null
  #natural = { width: 0, height: 0 }
  #observer = null

  /** `loadSize` (address) resolves with the picture's natural size; the browser's image loader by default. */
  constructor(element, { loadSize = loadNaturalSize } = {}) {
    this.#element = element
    this.#loadSize = loadSize
    if (element.hasAttribute(ATTRIBUTE)) {
      console.error('ZoomNPan This element is already initialized')
      return
    }
    this.#attached = true
    element.setAttribute(ATTRIBUTE, '')
    element.addEventListener('wheel', this.#onWheel, { passive: false })
    element.addEventListener('mousemove', this.#onMouseMove)
    element.addEventListener('mousedown', this.#onMouseDown)
    window.addEventListener('mouseup', this.#onMouseUp)
    if (typeof ResizeObserver !== 'undefined') {
      this.#observer = new ResizeObserver(() => this.#apply())
      this.#observer.observe(element)
    }
    this.#readPicture()
  }

  reset() {
    if (this.#scale === 100 && this.#x === 50 && this.#y === 50) return false
    this.#targetScale = 100
    this.#scale = 100
    this.#x = 50
    this.#y = 50
    this.#dragging = false
    this.#apply()
    return true
  }

  refresh() {
    this.#readPicture()
    this.#apply()
  }

  destroy() {
    if (!this.#attached) return
    this.#attached = false
    const element = this.#element
    element.removeEventListener('wheel', this.#onWheel)
    element.removeEventListener('mousemove', this.#onMouseMove)
    element.removeEventListener('mousedown', this.#onMouseDown)
    window.removeEventListener('mouseup', this.#onMouseUp)
    this.#observer?.disconnect()
    this.#observer = null
    element.removeAttribute(ATTRIBUTE)
    element.style.backgroundSize = ''
    element.style.backgroundPosition = ''
  }

  #displayedSize(scale) {
    const fitted = fittedSize(this.#natural.width, this.#natural.height, this.#element.clientWidth, this.#element.clientHeight)
    return fitted && { width: (fitted.width * scale) / 100, height: (fitted.height * scale) / 100 }
  }

  #overflow() {
    const { clientWidth: cw, clientHeight: ch } = this.#element
    const shown = this.#displayedSize(this.#scale)
    if (shown) return { width: shown.width - cw, height: shown.height - ch }
    const factor = this.#scale / 100 - 1
    return { width: cw * factor, height: ch * factor }
  }

  #apply() {
    const style = this.#element.style
    if (this.#scale === 100) {
      style.backgroundSize = ''
    } else {
      const shown = this.#displayedSize(this.#scale)
      style.backgroundSize = shown ? `${shown.width}px ${shown.height}px` : `${this.#scale}%`
    }
    style.backgroundPosition = `${this.#x}% ${this.#y}%`
  }

  #readPicture() {
    const address = backgroundAddress(this.#element)
    if (!address || address === 'none' || address === this.#address) return
    this.#address = address
    this.#natural = { width: 0, height: 0 }
    this.#loadSize(address).then(
      (size) => {
        if (this.#address !== address) return
        this.#natural = size
        this.#apply()
      },
      () => {},
    )
  }

  #onWheel = (event) => {
    event.preventDefault()
    const d = wheelPixels(event)
    this.#targetScale = clamp(this.#targetScale - (d * this.maxScale) / 500, this.minScale, this.maxScale)
    const newScale = Math.abs(this.#targetScale - 100) <= this.snap ? 100 : this.#targetScale
    this.#readPicture()

    const rect = this.#element.getBoundingClientRect()
    const before = this.#displayedSize(this.#scale)
    const after = this.#displayedSize(newScale)
    if (before && after) {
      const { clientWidth: cw, clientHeight: ch } = this.#element
      this.#x = keepUnderPointer(this.#x, event.clientX - rect.left, cw, before.width, after.width)
      this.#y = keepUnderPointer(this.#y, event.clientY - rect.top, ch, before.height, after.height)
    } else {
      this.#x = 50
      this.#y = 50
    }
    this.#scale = newScale
    this.#apply()
  }

  #onMouseDown = (event) => {
    if (event.button !== 0) return
    this.#dragging = true
    this.#last = { x: event.clientX, y: event.clientY }
  }

  #onMouseUp = () => {
    this.#dragging = false
  }

  #onMouseMove = (event) => {
    if (!this.#dragging || (event.buttons & 1) === 0) {
      if ((event.buttons & 1) === 0) this.#dragging = false
      return
    }
    const dx = event.clientX - this.#last.x
    const dy = event.clientY - this.#last.y
    this.#last = { x: event.clientX, y: event.clientY }
    const overflow = this.#overflow()
    const fh = this.invertHorizontalScroll ? -1 : 1
    const fv = this.invertVerticalScroll ? -1 : 1
    if (overflow.width > 0) this.#x = clamp(this.#x + (fh * dx * 100) / overflow.width, 0, 100)
    if (overflow.height > 0) this.#y = clamp(this.#y + (fv * dy * 100) / overflow.height, 0, 100)
    this.#apply()
  }
}
