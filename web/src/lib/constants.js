// The maker's web site: the logo opens it, the version notice opens its download page.
export const MAKER_SITE_URL = 'https://varnolt.com'
export const PLUGIN_DOWNLOAD_URL = `${MAKER_SITE_URL}/plugin-download`

export const Mode = Object.freeze({ Cloud: 1, Local: 2 })
export const ToastType = Object.freeze({ Success: 'success', Error: 'error', Info: 'info' })

export const TOAST_DURATION_MS = 3500
// Typed edits (descriptions, titles, settings fields) go out this long after the last keystroke.
export const EDIT_DELAY_MS = 1000
