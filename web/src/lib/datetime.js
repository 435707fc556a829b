const FORMAT = {
  year: 'numeric',
  month: '2-digit',
  day: '2-digit',
  hour: '2-digit',
  minute: '2-digit',
  second: '2-digit',
}

/** Local date and time in the browser's locale; a single space for no date. */
export function formatDateTime(text) {
  if (!text) return ' '
  return new Date(text).toLocaleString(undefined, FORMAT)
}
