import { ref, watch } from 'vue'
import { useDebouncedEdit } from './useDebouncedEdit.js'

/**
 * The description text of the current picture: it follows the picture, and the user's typing goes
 * out through `send` (id, text) for the picture on which it was typed. A fresh record of the same
 * picture does not overwrite typing that has not been sent yet.
 */
export function useDescriptionEditor(current, send) {
  const text = ref('')
  const edits = useDebouncedEdit(send)

  watch(
    current,
    (record, previous) => {
      if (record && previous && record.id === previous.id && edits.isPending(record.id)) return
      text.value = record?.description ?? ''
    },
    { immediate: true },
  )

  function onInput(event) {
    text.value = event.target.value
    if (current.value) edits.schedule(current.value.id, text.value)
  }

  return { text, onInput }
}
