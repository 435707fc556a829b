// Unit tests replace the bridge module with these spies (see vi.mock in each test file).
import { vi } from 'vitest'

export const items = {}
export const bridgeMock = {
  callNative: vi.fn(() => Promise.resolve(true)),
  initialisationText: vi.fn((name) => items[name] ?? '{}'),
  listenToEditor: vi.fn(() => () => {}),
}

export function setItems(next) {
  for (const key of Object.keys(items)) delete items[key]
  Object.assign(items, next)
}
