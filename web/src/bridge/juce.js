// The page's only door to the plug-in: JUCE's front-end library, bundled from the JUCE tree.
import { getNativeFunction } from 'juce-framework-frontend'

const bindings = new Map()

/** Calls a native function of the editor; resolves with its reply (which may never come). */
export function callNative(name, ...args) {
  let fn = bindings.get(name)
  if (!fn) {
    fn = getNativeFunction(name)
    bindings.set(name, fn)
  }
  return fn(...args)
}

/** The JSON text of one initialisation item; "{}" when the editor supplied none. */
export function initialisationText(name) {
  const item = window.__JUCE__?.initialisationData?.[name]
  const text = Array.isArray(item) ? item[0] : item
  return typeof text === 'string' ? text : '{}'
}

/**
 * Listens to an event of the editor and returns a function that stops listening.
 * JUCE 8.0.6's removeEventListener passes its arguments wrongly and removes nothing,
 * so the handler is also switched off by a flag of our own.
 */
export function listenToEditor(eventId, handler) {
  const backend = window.__JUCE__.backend
  let active = true
  const token = backend.addEventListener(eventId, (payload) => {
    if (active) handler(payload)
  })
  return () => {
    active = false
    backend.removeEventListener(token)
  }
}
