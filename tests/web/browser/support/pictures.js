// Real JPEG and PNG pictures, drawn by the browser itself: no image files ship with the tests.

function draw({ width, height, hue, label, type }) {
  const canvas = document.createElement('canvas')
  canvas.width = width
  canvas.height = height
  const g = canvas.getContext('2d')
  const sky = g.createLinearGradient(0, 0, width, height)
  sky.addColorStop(0, `hsl(${hue} 70% 55%)`)
  sky.addColorStop(1, `hsl(${(hue + 60) % 360} 65% 25%)`)
  g.fillStyle = sky
  g.fillRect(0, 0, width, height)
  for (let i = 0; i < 7; i++) {
    g.fillStyle = `hsl(${(hue + i * 25) % 360} 80% ${40 + i * 6}% / 0.55)`
    g.beginPath()
    g.arc(((i * 0.37 + 0.1) % 1) * width, ((i * 0.61 + 0.3) % 1) * height, (0.08 + (i % 3) * 0.05) * width, 0, Math.PI * 2)
    g.fill()
  }
  g.fillStyle = 'rgb(255 255 255 / 0.9)'
  g.font = `bold ${Math.round(height / 9)}px sans-serif`
  g.textAlign = 'center'
  g.fillText(label, width / 2, height / 2)
  return canvas.toDataURL(type, 0.9)
}

/** Data URLs of pictures drawn from specs { width, height, hue, label, type = 'image/jpeg' }. */
export function drawPictures(page, specs) {
  return page.evaluate(
    ([source, list]) => {
      const paint = new Function(`return (${source})`)()
      return list.map((spec) => paint({ type: 'image/jpeg', ...spec }))
    },
    [draw.toString(), specs],
  )
}

export const payloadBytes = (dataUrl) => Buffer.from(dataUrl.slice(dataUrl.indexOf(',') + 1), 'base64')
