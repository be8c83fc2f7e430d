// The control token from the front end's address must stay with the control service: cookies
// are not kept apart by port, so any other server on this machine would receive one.
import assert from 'node:assert/strict'
import { createServer } from 'node:http'
import { describe, test } from 'node:test'
import { setUpView } from './support/view.mjs'
import { LIMIT } from './support/wait.mjs'

// Starts an HTTP server on a loopback port of its own that records every request's Cookie
// header. Returns a promise of { port, cookies, close }.
function startSnoop() {
  const cookies = []
  const server = createServer((req, res) => {
    cookies.push(req.headers.cookie ?? '')
    res.writeHead(200, { 'Content-Type': 'text/html' })
    res.end('<html><body>another program</body></html>')
  })
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () =>
      resolve({ port: server.address().port, cookies, close: () => new Promise((done) => server.close(done)) }),
    )
  })
}

describe('control token', () => {
  let program
  let page

  setUpView('control_token', {}, async (view) => {
    ;({ program, page } = view)
  })

  test('a server on another loopback port receives no token after the front end was opened', LIMIT, async () => {
    const snoop = await startSnoop()
    try {
      await page.goto(program.uiUrl())
      // The view works: its calls carry the token in a header.
      await page.getByRole('button', { name: 'Stop Server' }).waitFor()
      assert.ok(!(await page.context().cookies()).some((c) => c.value.includes(program.token)))

      // A page of that other server, opened in the same browser, and a request the front end's
      // own page makes to it with credentials.
      await page.evaluate(
        (port) => fetch(`http://127.0.0.1:${port}/from-ui`, { credentials: 'include', mode: 'no-cors' }),
        snoop.port,
      )
      await page.goto(`http://127.0.0.1:${snoop.port}/visit`)
      // Both requests arrived (the browser may also ask that server for its page icon).
      assert.ok(snoop.cookies.length >= 2, `requests seen: ${snoop.cookies.length}`)
      for (const cookie of snoop.cookies) assert.ok(!cookie.includes(program.token), `sent: ${cookie}`)
    } finally {
      await snoop.close()
    }
  })

  test('the token is refused where a cookie would have stood in for it', LIMIT, async () => {
    const plain = (route, headers = {}) => fetch(`${program.controlBase}${route}`, { headers })
    const cookie = { Cookie: `tavenly_ui_token=${program.token}` }
    assert.equal((await plain('/api/logs', cookie)).status, 401)
    assert.equal((await plain('/api/call/GetSettings', cookie)).status, 401)
    // The front end's own files are public: they hold nothing the token guards.
    const index = await plain('/ui/')
    assert.equal(index.status, 200)
    assert.equal(index.headers.get('set-cookie'), null)
    assert.equal(index.headers.get('referrer-policy'), 'no-referrer')
  })
})
