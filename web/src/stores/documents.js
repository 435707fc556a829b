import { initialisationText } from '../bridge/juce.js'

/** A parsed document; null, false, 0 and "" stand for an empty object. */
export function asDocument(value) {
  return value || {}
}

/** The store's starting value of an initialisation item; unreadable items start empty. */
export function initialDocument(name) {
  try {
    return asDocument(JSON.parse(initialisationText(name)))
  } catch {
    return {}
  }
}

export function initialStatus() {
  const status = initialDocument('status').status
  return status && typeof status === 'object' ? status : {}
}

/**
 * Applies event payloads of one kind: a text equal to the last one of its kind is ignored before
 * any parsing (the editor resends whole documents often), every other text is remembered, parsed
 * and handed to `apply`. Parse errors leave the document alone.
 */
export function payloadGate() {
  const lastTexts = new Map()
  return function accept(kind, text, apply, onError) {
    if (lastTexts.has(kind) && lastTexts.get(kind) === text) return
    lastTexts.set(kind, text)
    let value
    try {
      value = JSON.parse(text)
    } catch (error) {
      onError?.(error)
      return
    }
    apply(value)
  }
}
