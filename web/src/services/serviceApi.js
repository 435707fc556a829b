// The page's own requests to the maker's service. Every failure (no connection, a body that is
// not JSON) reads as no answer: null.
async function requestJson(url, { method = 'GET', body } = {}) {
  try {
    const response = await fetch(url, {
      method,
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    })
    return await response.json()
  } catch {
    return null
  }
}

export function generateQrToken(baseUrl, requestId) {
  return requestJson(`${baseUrl}/qrtoken/generate`, { method: 'POST', body: { request_id: requestId } })
}

export function validateQrToken(baseUrl, requestId, token) {
  return requestJson(`${baseUrl}/qrtoken/validated`, { method: 'POST', body: { request_id: requestId, token } })
}

export function fetchPluginVersion(baseUrl, platform) {
  return requestJson(`${baseUrl}/api/plugin-version?os=${encodeURIComponent(platform ?? '')}`)
}
