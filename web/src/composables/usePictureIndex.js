import { ref, watch } from 'vue'
import { indexAfterCountChange, nextIndex, previousIndex } from '../lib/pictures.js'

/** The current index into an ordered picture list, with the list's wrap-around navigation. */
export function usePictureIndex(count) {
  const index = ref(0)
  watch(count, (n) => (index.value = indexAfterCountChange(index.value, n)))
  return {
    index,
    next: () => (index.value = nextIndex(index.value, count.value)),
    previous: () => (index.value = previousIndex(index.value, count.value)),
    first: () => (index.value = 0),
  }
}
