import { debounce } from 'lodash-es'
import { onBeforeUnmount } from 'vue'
import { EDIT_DELAY_MS } from '../lib/constants.js'

const NONE = Symbol('none')

/**
 * Sends a typed edit once the typing has paused for EDIT_DELAY_MS. Edits are keyed (by picture id,
 * for instance): an edit of another key first sends the pending one, so typing never travels to the
 * wrong picture. A pending edit is dropped when the component goes away.
 */
export function useDebouncedEdit(send) {
  let pendingKey = NONE
  const run = debounce((key, ...args) => {
    pendingKey = NONE
    send(key, ...args)
  }, EDIT_DELAY_MS)

  function schedule(key, ...args) {
    if (pendingKey !== NONE && pendingKey !== key) run.flush()
    pendingKey = key
    run(key, ...args)
  }

  function cancel() {
    run.cancel()
    pendingKey = NONE
  }

  onBeforeUnmount(cancel)

  return { schedule, cancel, isPending: (key) => pendingKey !== NONE && pendingKey === key }
}
