import { TOAST_DURATION_MS, ToastType } from '../lib/constants.js'

/** The record shown for a toast payload text, or null when the text is no toast. */
export function toastRecord(text) {
  let toast
  try {
    toast = JSON.parse(text)
  } catch {
    return null
  }
  if (!toast || typeof toast !== 'object') return null
  return {
    message: toast.message,
    id: `t${Date.now()}-${Math.floor(Math.random() * 100)}`,
    type: toast.type || ToastType.Error,
    duration: TOAST_DURATION_MS,
  }
}
