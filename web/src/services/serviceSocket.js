import { Socket } from 'phoenix'

// Pauses before the n-th reconnection try in a row (n from 1); afterwards a fixed 30 s pause,
// so a service that stays away is retried calmly but never given up on.
const RECONNECT_DELAYS_MS = [1000, 5000, 10000, 15000, 20000, 25000, 50000, 100000, 200000, 500000, 1000000, 2000000]
const STEADY_RECONNECT_DELAY_MS = 30000

export function reconnectAfterMs(tries) {
  return RECONNECT_DELAYS_MS[tries - 1] ?? STEADY_RECONNECT_DELAY_MS
}

// The page keeps nothing in the browser's storage (and a web view's opaque origin may refuse it).
function memoryStorage() {
  const items = new Map()
  return {
    getItem: (key) => (items.has(key) ? items.get(key) : null),
    setItem: (key, value) => items.set(key, String(value)),
    removeItem: (key) => items.delete(key),
  }
}

export function createServiceSocket(wsUrl, token) {
  return new Socket(wsUrl, {
    params: { token },
    reconnectAfterMs,
    // The plug-in window may be covered or minimised; pictures must still arrive.
    reconnectWhenHidden: true,
    sessionStorage: memoryStorage(),
  })
}

export const localTopic = (accountId) => `local:${accountId}`
export const localInstanceTopic = (accountId, uniqueId) => `local_instance:${accountId}_${uniqueId}`

export function localJoinParams(uniqueId, title) {
  return { presence: true, instance_id: uniqueId, title: title || 'Track' }
}
