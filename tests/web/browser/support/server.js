// Serves the built page from web/dist on a loopback port, as the plug-in's resource provider does.
import fs from 'node:fs/promises'
import http from 'node:http'
import path from 'node:path'
import { webDir } from './deps.js'

const MIME = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
}

export async function startPageServer() {
  const root = path.join(webDir, 'dist')
  await fs.access(path.join(root, 'index.html')).catch(() => {
    throw new Error('web/dist/index.html is missing: run "npm run build" in web/ first')
  })
  const server = http.createServer(async (request, response) => {
    const url = new URL(request.url, 'http://localhost')
    const name = url.pathname === '/' ? 'index.html' : url.pathname.slice(1)
    const file = path.join(root, name)
    if (!file.startsWith(root + path.sep)) return response.writeHead(404).end()
    try {
      const body = await fs.readFile(file)
      response.writeHead(200, { 'Content-Type': MIME[path.extname(file)] ?? '' }).end(body)
    } catch {
      response.writeHead(404).end()
    }
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    close: () => new Promise((resolve) => server.close(resolve)),
  }
}
