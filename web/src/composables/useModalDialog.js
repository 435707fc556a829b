import { onMounted, ref, watch } from 'vue'

/**
 * Drives a modal <dialog> element from a flag. The browser also closes the element on Escape;
 * `clearFlag` then brings the flag back in step, so one click opens the dialog again.
 */
export function useModalDialog(isOpen, clearFlag) {
  const dialog = ref(null)

  function sync(open) {
    const element = dialog.value
    if (!element) return
    if (open && !element.open) element.showModal()
    else if (!open && element.open) element.close()
  }

  watch(isOpen, sync, { flush: 'post' })
  onMounted(() => sync(isOpen()))

  function onClose() {
    if (isOpen()) clearFlag()
  }

  return { dialog, onClose }
}
