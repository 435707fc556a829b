import { defineStore } from 'pinia'
import * as nativeApi from '../bridge/nativeApi.js'

/** Signing the plug-in in and out; the status follows through the editor's events. */
export const useAccountStore = defineStore('account', () => {
  /** Hands the user's token from the service's sign-in to the plug-in. */
  function signIn(token) {
    nativeApi.loginWithToken(token)
  }

  function signOut() {
    nativeApi.logout()
  }

  return { signIn, signOut }
})
