// A tiny static server on a loopback port of its own: a page of another origin than the
// bridge. The package is served under /pkg/, and `page` at /.
import { readFile } from 'node:fs/promises'
import { createServer } from 'node:http'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

export const packageRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..')

const TYPES = { '.js': 'text/javascript', '.mjs': 'text/javascript', '.html': 'text/html', '.json': 'application/json' }

// A page whose import map gives the package's name, as a bundler or CDN would.
export const IMPORTING_PAGE = `<!doctype html>
<meta charset="utf-8">
<title>shop</title>
<script type="importmap">{ "imports": { "brenn-tavenly-client": "/pkg/src/index.js" } }</script>
<script type="module">
  import * as client from 'brenn-tavenly-client'
  window.client = client
  document.title = 'ready'
</script>`

// Returns a promise of { origin, close() } for a server answering `/` with `page` and files
// of the package under /pkg/ (nothing outside it).
export async function serveStatic({ page = IMPORTING_PAGE, extra = {} } = {}) {
  const server = createServer(async (req, res) => {
    const url = new URL(req.url, 'http://localhost')
    try {
      if (url.pathname === '/') {
        res.writeHead(200, { 'Content-Type': 'text/html' })
        return res.end(page)
      }
      if (extra[url.pathname]) {
        const { type, body } = extra[url.pathname]
        res.writeHead(200, { 'Content-Type': type })
        return res.end(body)
      }
      if (url.pathname.startsWith('/pkg/')) {
        const file = path.resolve(packageRoot, `.${url.pathname.slice(4)}`)
        if (file.startsWith(packageRoot + path.sep) && !file.includes(`${path.sep}node_modules${path.sep}`)) {
          const body = await readFile(file)
          res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] ?? 'application/octet-stream' })
          return res.end(body)
        }
      }
    } catch {}
    res.writeHead(404)
    res.end()
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections()
        server.close(resolve)
      }),
  }
}
