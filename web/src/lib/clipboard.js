// Writing text to the system clipboard from a click. The copy command on a selection needs no
// secure context and no permission, only the click being handled, so it runs first, before any
// await; the asynchronous clipboard, where the page has one, is the second way.

/** Copies `text` through a selection inside `host` (an element that is not inert). */
export function copyBySelection(text, host) {
  const area = document.createElement('textarea')
  area.value = text
  area.setAttribute('readonly', '')
  area.setAttribute('aria-hidden', 'true')
  // Out of sight and out of the layout, so that the view neither jumps nor grows.
  area.style.cssText = 'position:fixed;top:0;left:0;width:1px;height:1px;padding:0;border:0;opacity:0;pointer-events:none'
  host.appendChild(area)
  const focused = document.activeElement
  try {
    area.focus({ preventScroll: true })
    area.select()
    area.setSelectionRange(0, text.length)
    return document.execCommand('copy') === true
  } catch {
    return false
  } finally {
    area.remove()
    focused?.focus?.({ preventScroll: true })
  }
}

/**
 * Copies `text` to the clipboard; call it from the click's handler itself. Resolves once the text
 * is written; rejects with the reason when no way could write it.
 */
export async function copyText(text, host) {
  if (copyBySelection(text, host)) return
  if (!navigator.clipboard?.writeText) throw new Error('the copy command was refused and the page has no asynchronous clipboard')
  await navigator.clipboard.writeText(text)
}
