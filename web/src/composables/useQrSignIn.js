import { v4 as uuidv4 } from 'uuid'
import { onUnmounted, shallowRef } from 'vue'
import { generateQrToken, validateQrToken } from '../services/serviceApi.js'
import { useAccountStore } from '../stores/account.js'

const POLL_MS = 2000

/**
 * One sign-in request per opening of the dialog: ask the service for a QR code, poll until the
 * mobile app has confirmed it, then hand the user's token to the plug-in exactly once.
 */
export function useQrSignIn(store) {
  const account = useAccountStore()
  // { requestId, qrcode, token } of the latest answer to "generate"; kept until a newer one comes.
  const answer = shallowRef(null)
  let requestId = null
  let timer = null

  function stop() {
    clearInterval(timer)
    timer = null
    requestId = null
  }

  async function poll(id) {
    const current = answer.value
    if (!current || current.requestId !== id || !current.token) return
    const result = await validateQrToken(store.appProperties.baseUrl, id, current.token)
    // Answers that come after the dialog closed, or for an older opening, are ignored.
    if (requestId !== id || !result?.jwt) return
    stop()
    if (store.showLoginPopup) store.toggleLoginPopup()
    account.signIn(result.jwt)
  }

  function start() {
    stop()
    const id = uuidv4()
    requestId = id
    generateQrToken(store.appProperties.baseUrl, id).then((result) => {
      if (requestId !== id) return
      answer.value = result && typeof result === 'object' ? { requestId: id, qrcode: result.qrcode, token: result.token } : null
    })
    timer = setInterval(() => poll(id), POLL_MS)
  }

  onUnmounted(stop)

  return { answer, start, stop }
}
